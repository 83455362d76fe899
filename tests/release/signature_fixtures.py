"""Programs, certificates and Authenticode signatures made in memory for the
signature tests: a tiny PE built field by field, and signatures built
element by element so that a test can put any fault in any place."""

import datetime
import functools
import hashlib
import struct
from dataclasses import dataclass

from asn1crypto import core, tsp
from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from release.untrusted import pe

# The OIDs, named once, in the readers.
from release.untrusted.authenticode import (
    NESTED_SIGNATURE, RFC3161_TIME_STAMP, SPC_INDIRECT_DATA, SPC_PE_IMAGE_DATA, SPC_SP_OPUS_INFO)
from release.untrusted.cms import (
    CONTENT_TYPE, COUNTERSIGNATURE, DATA, MESSAGE_DIGEST, SIGNED_DATA, SIGNING_TIME, TST_INFO)

DIGEST_OIDS = {"sha1": "1.3.14.3.2.26", "sha256": "2.16.840.1.101.3.4.2.1",
               "sha384": "2.16.840.1.101.3.4.2.2", "sha512": "2.16.840.1.101.3.4.2.3"}
ECDSA_OIDS = {"sha1": "1.2.840.10045.4.1", "sha256": "1.2.840.10045.4.3.2",
              "sha384": "1.2.840.10045.4.3.3", "sha512": "1.2.840.10045.4.3.4"}
RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
RSA_PSS = "1.2.840.113549.1.1.10"
MGF1 = "1.2.840.113549.1.1.8"
HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384,
          "sha512": hashes.SHA512}

NOW = datetime.datetime(2024, 5, 6, 7, 8, 9, tzinfo=datetime.timezone.utc)


# --- A program ----------------------------------------------------------------

FILE_ALIGNMENT = 0x200
DEFAULT_SECTIONS = ((b".text", b"\x31\xc0\xc3" * 40), (b".data", b"launcher data\0" * 8))


def program(sections=DEFAULT_SECTIONS, pe32=False, trailer=b"", with_checksum=True):
    """A small, valid Windows program: DOS header, PE header, SECTIONS
    (name, bytes) each aligned to 0x200, then TRAILER; its CheckSum set
    unless WITH_CHECKSUM is false (as a hand-made file leaves it)."""
    optional_size = 224 if pe32 else 240
    pe_offset = 0x40
    headers_end = pe_offset + 24 + optional_size + 40 * len(sections)
    headers_size = -(-headers_end // FILE_ALIGNMENT) * FILE_ALIGNMENT
    dos = bytearray(pe_offset)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, pe_offset)
    coff = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x14C if pe32 else 0x8664, len(sections), 0, 0, 0,
                       optional_size, 0x102 if pe32 else 0x22)
    table = b""
    bodies = b""
    offset, address = headers_size, 0x1000
    for name, body in sections:
        raw_size = -(-len(body) // FILE_ALIGNMENT) * FILE_ALIGNMENT
        table += struct.pack("<8sIIIIIIHHI", name, len(body), address, raw_size, offset,
                             0, 0, 0, 0, 0x60000020)
        bodies += body + bytes(raw_size - len(body))
        offset += raw_size
        address += 0x1000
    if pe32:
        optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 2, 40, 0x200, 0x200, 0,
                               0x1000, 0x1000, 0x2000, 0x400000, 0x1000, FILE_ALIGNMENT,
                               4, 0, 0, 0, 4, 0, 0, address, headers_size, 0, 3, 0,
                               0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 2, 40, 0x200, 0x200, 0,
                               0x1000, 0x1000, 0x140000000, 0x1000, FILE_ALIGNMENT,
                               4, 0, 0, 0, 5, 2, 0, address, headers_size, 0, 3, 0x160,
                               0x200000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += bytes(16 * 8)
    headers = bytes(dos) + coff + optional + table
    image = bytearray(headers + bytes(headers_size - len(headers)) + bodies + trailer)
    if with_checksum:
        struct.pack_into("<I", image, pe.parse(image).checksum_offset, pe.checksum(image))
    return bytes(image)


def with_certificate_table(unsigned, table):
    """UNSIGNED padded to 8 bytes with TABLE (raw bytes) after it as its
    certificate table."""
    image = bytearray(unsigned + bytes(-len(unsigned) % 8))
    offset = len(image)
    image += table
    struct.pack_into("<II", image, pe.parse(unsigned).security_entry_offset, offset, len(table))
    return bytes(image)


def win_certificate(payload, revision=0x0200, kind=0x0002, pad=True):
    padding_bytes = bytes(-len(payload) % 8) if pad else b""
    return struct.pack("<IHH", 8 + len(payload) + len(padding_bytes), revision, kind) \
        + payload + padding_bytes


# --- DER ---------------------------------------------------------------------------


def tlv(tag, *parts):
    body = b"".join(parts)
    if len(body) < 0x80:
        length = bytes([len(body)])
    else:
        count = (len(body).bit_length() + 7) // 8
        length = bytes([0x80 | count]) + len(body).to_bytes(count, "big")
    return bytes([tag]) + length + body


def seq(*parts):
    return tlv(0x30, *parts)


def set_of(*parts):
    return tlv(0x31, *parts)


def oid(dotted):
    return core.ObjectIdentifier(dotted).dump()


def integer(value):
    return core.Integer(value).dump()


def octets(data):
    return tlv(0x04, data)


NULL = b"\x05\x00"


def digest_algorithm(hash_name):
    return seq(oid(DIGEST_OIDS[hash_name]), NULL)


def attribute(type_oid, *values):
    return seq(oid(type_oid), set_of(*values))


def digest(hash_name, data):
    return hashlib.new(hash_name, data).digest()


# --- Identities ---------------------------------------------------------------------


@dataclass(frozen=True)
class Identity:
    key: object
    certificate: x509.Certificate

    @property
    def der(self):
        return self.certificate.public_bytes(serialization.Encoding.DER)

    @property
    def issuer_der(self):
        return asn1_x509.Certificate.load(self.der).issuer.dump()

    @property
    def sha256(self):
        return hashlib.sha256(self.der).hexdigest()


def name(common_name, organization=None):
    attributes = [x509.NameAttribute(NameOID.COMMON_NAME, common_name)]
    if organization:
        attributes.append(x509.NameAttribute(NameOID.ORGANIZATION_NAME, organization))
    return x509.Name(attributes)


@functools.lru_cache(maxsize=None)
def rsa_key():
    # One RSA key for all the RSA cases: making one takes long.
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def make_identity(subject, issuer=None, key=None, ca=False, usage=ExtendedKeyUsageOID.CODE_SIGNING,
                  serial=None):
    """A certificate for SUBJECT (an x509.Name) issued by ISSUER (an
    Identity; None: self-signed), with a fresh EC key unless KEY is
    given."""
    key = key or ec.generate_private_key(ec.SECP256R1())
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer.certificate.subject if issuer else subject)
               .public_key(key.public_key())
               .serial_number(serial or x509.random_serial_number())
               .not_valid_before(NOW - datetime.timedelta(days=1))
               .not_valid_after(NOW + datetime.timedelta(days=365))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                              critical=False))
    if usage and not ca:
        builder = builder.add_extension(x509.ExtendedKeyUsage([usage]), critical=True)
    certificate = builder.sign(issuer.key if issuer else key, hashes.SHA256())
    return Identity(key, certificate)


# --- Signatures ------------------------------------------------------------------------


def sign(key, data, hash_name, pss=False):
    """(AlgorithmIdentifier DER, signature) of DATA by KEY."""
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return seq(oid(ECDSA_OIDS[hash_name])), key.sign(data, ec.ECDSA(HASHES[hash_name]()))
    if pss:
        salt = HASHES[hash_name].digest_size
        parameters = seq(tlv(0xA0, digest_algorithm(hash_name)),
                         tlv(0xA1, seq(oid(MGF1), digest_algorithm(hash_name))),
                         tlv(0xA2, integer(salt)))
        scheme = padding.PSS(mgf=padding.MGF1(HASHES[hash_name]()), salt_length=salt)
        return seq(oid(RSA_PSS), parameters), key.sign(data, scheme, HASHES[hash_name]())
    return seq(oid(RSA_ENCRYPTION), NULL), key.sign(data, padding.PKCS1v15(), HASHES[hash_name]())


def signer_info(signer, signed_attributes, hash_name="sha256", unsigned=None, pss=False,
                signing_key=None, by_key_identifier=False):
    """(SignerInfo DER, signature value). UNSIGNED: a function of the
    signature value giving the unsigned attributes (DER), or None. The
    signer is named by issuer and serial number, or BY_KEY_IDENTIFIER."""
    attributes = b"".join(signed_attributes)
    algorithm, signature = sign(signing_key or signer.key, set_of(attributes), hash_name, pss)
    if by_key_identifier:
        identifier = signer.certificate.extensions.get_extension_for_class(
            x509.SubjectKeyIdentifier).value.digest
        version, sid = 3, tlv(0x80, identifier)
    else:
        version, sid = 1, seq(signer.issuer_der, integer(signer.certificate.serial_number))
    parts = [integer(version), sid, digest_algorithm(hash_name),
             tlv(0xA0, attributes), algorithm, octets(signature)]
    unsigned_attributes = unsigned(signature) if unsigned else []
    if unsigned_attributes:
        parts.append(tlv(0xA1, *unsigned_attributes))
    return seq(*parts), signature


def content_info(content_type, content, certificates, signer_infos, hash_name="sha256", version=1,
                 crls=None, after_signer_infos=b""):
    """A SignedData ContentInfo; CONTENT None: a detached signature's."""
    encapsulated = [oid(content_type)] + ([] if content is None else [tlv(0xA0, content)])
    parts = [integer(version), set_of(digest_algorithm(hash_name)), seq(*encapsulated)]
    if certificates:
        parts.append(tlv(0xA0, *certificates))
    if crls is not None:
        parts.append(tlv(0xA1, crls))
    parts.append(set_of(*signer_infos))
    return seq(oid(SIGNED_DATA), tlv(0xA0, seq(*parts, after_signer_infos)))


def indirect_data_body(program_digest, hash_name):
    """The contents octets of an SpcIndirectDataContent."""
    obsolete = "<<<Obsolete>>>".encode("utf-16-be")
    image_data = seq(tlv(0x03, b"\x00"), tlv(0xA0, tlv(0xA2, tlv(0x80, obsolete))))
    return seq(oid(SPC_PE_IMAGE_DATA), image_data) \
        + seq(digest_algorithm(hash_name), octets(program_digest))


def pkcs7(unsigned_program, signer, certificates=None, hash_name="sha256", timestamp=None,
          extra_unsigned=(), digest_of=None, description="Launcher", pss=False,
          content_wrapper_junk=b"", signing_key=None, more_signer_infos=(),
          attribute_content_type=SPC_INDIRECT_DATA, **content_info_options):
    """The PKCS#7 signature of UNSIGNED_PROGRAM by SIGNER. TIMESTAMP and
    each of EXTRA_UNSIGNED: a function of the signature value giving an
    unsigned attribute."""
    body = indirect_data_body(pe.authenticode_digest(digest_of or unsigned_program, hash_name),
                              hash_name)
    signed_attributes = [
        attribute(CONTENT_TYPE, oid(attribute_content_type)),
        attribute(SPC_SP_OPUS_INFO, seq(tlv(0xA0, tlv(0x80, description.encode("utf-16-be"))))),
        attribute(MESSAGE_DIGEST, octets(digest(hash_name, body))),
    ]
    makers = ([timestamp] if timestamp else []) + list(extra_unsigned)

    def unsigned(signature):
        return [make(signature) for make in makers]

    info, _ = signer_info(signer, signed_attributes, hash_name, unsigned, pss, signing_key)
    if certificates is None:
        certificates = [signer.der]
    return content_info(SPC_INDIRECT_DATA, tlv(0x30, body) + content_wrapper_junk, certificates,
                        [info, *more_signer_infos], hash_name, **content_info_options)


def detached(content, signer, certificates=None, embed=False, content_type=DATA,
             extra_unsigned=(), signing_key=None, hash_name="sha256"):
    """A detached signature of CONTENT by SIGNER, as `openssl cms -sign
    -binary` makes one; EMBED carries CONTENT inside it as well."""
    signed_attributes = [attribute(CONTENT_TYPE, oid(content_type)),
                         attribute(SIGNING_TIME, core.UTCTime(NOW).dump()),
                         attribute(MESSAGE_DIGEST, octets(digest(hash_name, content)))]
    info, _ = signer_info(signer, signed_attributes, hash_name,
                          (lambda value: [make(value) for make in extra_unsigned]) if extra_unsigned else None,
                          signing_key=signing_key)
    return content_info(content_type, octets(content) if embed else None,
                        [signer.der] if certificates is None else certificates, [info], hash_name)


def signed_program(unsigned_program, signer, **options):
    return pe.attach_signature(unsigned_program, pkcs7(unsigned_program, signer, **options))


def rfc3161(tsa, when=NOW, hash_name="sha256", imprint_of=None, certificates=None,
            token_unsigned=None, signing_key=None, by_key_identifier=False):
    """A maker of the RFC 3161 time stamp attribute over a signature value
    (or over IMPRINT_OF instead), signed by the Identity TSA."""
    def make(signature):
        info = tsp.TSTInfo({
            "version": "v1",
            "policy": "1.2.3.4.1",
            "message_imprint": {"hash_algorithm": {"algorithm": hash_name},
                                "hashed_message": digest(hash_name, imprint_of or signature)},
            "serial_number": 7,
            "gen_time": when,
        }).dump()
        attributes = [attribute(CONTENT_TYPE, oid(TST_INFO)),
                      attribute(MESSAGE_DIGEST, octets(digest(hash_name, info)))]
        info_signer, _ = signer_info(tsa, attributes, hash_name, token_unsigned,
                                     signing_key=signing_key, by_key_identifier=by_key_identifier)
        token = content_info(TST_INFO, octets(info),
                             [tsa.der] if certificates is None else certificates,
                             [info_signer], hash_name, version=3)
        return attribute(RFC3161_TIME_STAMP, token)
    return make


def countersignature(signer, when=NOW, hash_name="sha256", digest_of=None, signing_key=None):
    """A maker of the legacy countersignature attribute over a signature
    value (or over DIGEST_OF instead) by the Identity SIGNER, whose
    certificate the outer signature must carry."""
    def make(signature):
        attributes = [attribute(CONTENT_TYPE, oid(DATA)),
                      attribute(SIGNING_TIME, core.UTCTime(when).dump()),
                      attribute(MESSAGE_DIGEST, octets(digest(hash_name, digest_of or signature)))]
        info, _ = signer_info(signer, attributes, hash_name, signing_key=signing_key)
        return attribute(COUNTERSIGNATURE, info)
    return make


def unsigned_attribute(type_oid, value):
    return lambda signature: attribute(type_oid, value)
