"""The Authenticode signature of a Windows program, read as hostile data.

read() accepts a signature only when it is whole, signs this very program,
names its signer and carries nothing but what a signature needs: one
certificate table entry, one signer, at most one time stamp over that
signer's signature, and only certificates some signer's chain uses. A
program that carries no signature at all raises Unsigned, a kind of
SignatureError, so that a caller that only wants "verified or not" catches
one exception and one that must tell "unsigned" apart catches Unsigned
first.

The signature's skeleton (ContentInfo, SignedData, SignerInfo, attributes)
is walked here element by element, strictly DER: a parser that skips what
it does not expect would let bytes ride along unseen in the unsigned parts.
asn1crypto reads the leaves (certificates, algorithm identifiers, time
stamp info); cryptography checks the public-key signatures.

Whether the signer is trusted is not read()'s business: chain_finding()
says what the carried certificates show, never refusing.
"""

import base64
import binascii
import hashlib
import re
from dataclasses import dataclass
from datetime import datetime, timezone

from asn1crypto import cms, core, tsp, x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from . import pe
from .escape import escaped, quoted

SIGNED_DATA = "1.2.840.113549.1.7.2"
DATA = "1.2.840.113549.1.7.1"
TST_INFO = "1.2.840.113549.1.9.16.1.4"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SIGNING_TIME = "1.2.840.113549.1.9.5"
COUNTERSIGNATURE = "1.2.840.113549.1.9.6"
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SPC_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
SPC_STATEMENT_TYPE = "1.3.6.1.4.1.311.2.1.11"
SPC_SP_OPUS_INFO = "1.3.6.1.4.1.311.2.1.12"
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
RFC3161_TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"

RFC3161 = "RFC 3161"
LEGACY_COUNTERSIGNATURE = "countersignature"

_DIGESTS = {
    "1.3.14.3.2.26": "sha1",
    "2.16.840.1.101.3.4.2.1": "sha256",
    "2.16.840.1.101.3.4.2.2": "sha384",
    "2.16.840.1.101.3.4.2.3": "sha512",
}
_HASH_CLASSES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256,
                 "sha384": hashes.SHA384, "sha512": hashes.SHA512}
_RSA_PSS = "1.2.840.113549.1.1.10"
_MGF1 = "1.2.840.113549.1.1.8"
# (kind, the hash the algorithm names itself, if it does)
_SIGNATURE_ALGORITHMS = {
    "1.2.840.113549.1.1.1": ("rsa", None),
    "1.2.840.113549.1.1.5": ("rsa", "sha1"),
    "1.2.840.113549.1.1.11": ("rsa", "sha256"),
    "1.2.840.113549.1.1.12": ("rsa", "sha384"),
    "1.2.840.113549.1.1.13": ("rsa", "sha512"),
    _RSA_PSS: ("pss", None),
    "1.2.840.10045.2.1": ("ecdsa", None),
    "1.2.840.10045.4.1": ("ecdsa", "sha1"),
    "1.2.840.10045.4.3.2": ("ecdsa", "sha256"),
    "1.2.840.10045.4.3.3": ("ecdsa", "sha384"),
    "1.2.840.10045.4.3.4": ("ecdsa", "sha512"),
}

# Attribute names as a one-line distinguished name shows them.
_NAME_ABBREVIATIONS = {
    "2.5.4.6": "C",
    "2.5.4.8": "ST",
    "2.5.4.7": "L",
    "2.5.4.10": "O",
    "2.5.4.11": "OU",
    "2.5.4.3": "CN",
    "1.2.840.113549.1.9.1": "emailAddress",
}

# Deep enough for any certificate or time stamp token; bounds the walk.
_MAX_DEPTH = 64
_NULL = b"\x05\x00"


class SignatureError(Exception):
    """Why the program's signature is not accepted, as a sentence about the
    program ("it signs another program ...")."""


class Unsigned(SignatureError):
    """The program carries no signature at all."""


@dataclass(frozen=True)
class Signature:
    """An accepted signature. Text in it comes from the signer: escape it
    before showing it."""
    signer: x509.Certificate        # asn1crypto
    signer_sha256: str              # lowercase hex of the signer's DER
    subject_text: str               # "CN = X, O = Y", not escaped
    certificates: tuple             # DER of each certificate carried, in order
    digest_algorithm: str           # "sha1", "sha256", "sha384" or "sha512"
    timestamp: object               # aware UTC datetime, or None
    timestamp_kind: object          # RFC3161, LEGACY_COUNTERSIGNATURE or None
    timestamp_signer: object        # asn1crypto Certificate, or None
    pkcs7: bytes                    # the ContentInfo DER, to attach elsewhere
    description: object             # the program name the signer gave, or None


# --- DER elements -------------------------------------------------------


class _Malformed(Exception):
    pass


@dataclass(frozen=True)
class _Element:
    tag: bytes
    data: bytes
    start: int
    contents_start: int
    end: int

    @property
    def raw(self):
        return self.data[self.start:self.end]

    @property
    def contents(self):
        return self.data[self.contents_start:self.end]

    @property
    def constructed(self):
        return bool(self.tag[0] & 0x20)


def _element_at(data, offset, limit):
    """The DER element starting at OFFSET that must end by LIMIT."""
    if offset >= limit:
        raise _Malformed("an element is missing at byte %d" % offset)
    position = offset + 1
    if data[offset] & 0x1F == 0x1F:
        while True:
            if position >= limit:
                raise _Malformed("the tag at byte %d is cut short" % offset)
            position += 1
            if not data[position - 1] & 0x80:
                break
    tag = data[offset:position]
    if position >= limit:
        raise _Malformed("the element at byte %d has no length" % offset)
    first = data[position]
    position += 1
    if first < 0x80:
        length = first
    elif first == 0x80:
        raise _Malformed("the element at byte %d has an indefinite length" % offset)
    else:
        count = first & 0x7F
        if count > 4 or position + count > limit:
            raise _Malformed("the length of the element at byte %d does not fit" % offset)
        length = int.from_bytes(data[position:position + count], "big")
        if data[position] == 0 or length < 0x80:
            raise _Malformed("the length of the element at byte %d is not in its shortest form"
                             % offset)
        position += count
    if position + length > limit:
        raise _Malformed("the element at byte %d claims %d bytes, more than there are"
                         % (offset, length))
    return _Element(tag, data, offset, position, position + length)


def _children(element):
    children = []
    position = element.contents_start
    while position < element.end:
        child = _element_at(element.data, position, element.end)
        children.append(child)
        position = child.end
    return children


def _check_der(element, depth=0):
    """Whether ELEMENT and everything inside it is definite, shortest-form
    DER with no string split into pieces."""
    if depth > _MAX_DEPTH:
        raise _Malformed("it nests deeper than %d levels" % _MAX_DEPTH)
    if not element.constructed:
        return
    if element.tag[0] & 0xC0 == 0 and element.tag[0] not in (0x30, 0x31):
        raise _Malformed("the element at byte %d is a string in pieces" % element.start)
    for child in _children(element):
        _check_der(child, depth + 1)


def _der(data, what):
    """DATA as one whole, well-formed DER element."""
    try:
        element = _element_at(data, 0, len(data))
        if element.end != len(data):
            raise _Malformed("%d bytes follow it" % (len(data) - element.end))
        _check_der(element)
    except _Malformed as error:
        raise SignatureError("%s is not well-formed DER: %s" % (what, error)) from None
    return element


def _shape(element, pattern, what):
    """ELEMENT's children matched against PATTERN, a list of (name, tags,
    optional): a dict of name -> child or None. Any child the pattern has
    no place for is refused: it would be data no reader looks at."""
    if element.tag != b"\x30":
        raise SignatureError("%s is malformed: a sequence is expected at byte %d"
                             % (what, element.start))
    try:
        children = _children(element)
    except _Malformed as error:
        raise SignatureError("%s is malformed: %s" % (what, error)) from None
    found = {}
    index = 0
    last = "start"
    for name, tags, optional in pattern:
        if index < len(children) and children[index].tag in tags:
            found[name] = children[index]
            index += 1
            last = name
        elif optional:
            found[name] = None
        else:
            raise SignatureError("%s is malformed: its %s is missing" % (what, name))
    if index != len(children):
        raise SignatureError("%s holds %d element(s) after its %s that do not belong there"
                             % (what, len(children) - index, last))
    return found


def _only_child(element, tags, what):
    children = _children(element)
    if len(children) != 1 or children[0].tag not in tags:
        raise SignatureError("%s is malformed: it holds %d element(s) where it must hold one"
                             % (what, len(children)))
    return children[0]


def _oid(element, what):
    if element.tag != b"\x06":
        raise SignatureError("%s is malformed: an object identifier is expected" % what)
    try:
        return core.ObjectIdentifier.load(element.raw, strict=True).dotted
    except ValueError as error:
        raise SignatureError("%s is malformed: %s" % (what, escaped(str(error)))) from None


def _integer(element, what):
    if element.tag != b"\x02":
        raise SignatureError("%s is malformed: an integer is expected" % what)
    try:
        return core.Integer.load(element.raw, strict=True).native
    except ValueError as error:
        raise SignatureError("%s is malformed: %s" % (what, escaped(str(error)))) from None


# --- Names and certificates ----------------------------------------------


def _string_value(element):
    """A name attribute's value as text, the way a one-line name shows it;
    bytes that are not text stay visible to escaped()."""
    tag = element.tag[0]
    contents = element.contents
    try:
        if tag in (12, 18, 19, 22, 26):
            return contents.decode("utf-8", "surrogateescape")
        if tag in (20, 21, 25, 27):
            return contents.decode("latin-1")
        if tag == 30 and len(contents) % 2 == 0:
            return contents.decode("utf-16-be", "surrogatepass")
        if tag == 28 and len(contents) % 4 == 0:
            return contents.decode("utf-32-be")
    except UnicodeDecodeError:
        pass
    return "#" + element.raw.hex().upper()


def name_text(name_der):
    """A distinguished name (DER) as "CN = X, O = Y": its attributes in the
    order it holds them, short names for the common ones, dotted numbers
    for the rest. Not escaped: the caller escapes what it shows."""
    try:
        name = _element_at(name_der, 0, len(name_der))
        parts = []
        for rdn in _children(name):
            values = []
            for attribute in _children(rdn):
                kind, value = _children(attribute)
                oid = core.ObjectIdentifier.load(kind.raw).dotted
                values.append("%s = %s" % (_NAME_ABBREVIATIONS.get(oid, oid), _string_value(value)))
            parts.append(" + ".join(values))
        return ", ".join(parts)
    except (_Malformed, ValueError):
        return "#" + bytes(name_der).hex().upper()


@dataclass(frozen=True)
class _Certificate:
    der: bytes
    certificate: x509.Certificate
    tbs: bytes
    subject: bytes
    issuer: bytes
    serial: int
    signature_algorithm: bytes
    signature: bytes

    @property
    def text(self):
        return name_text(self.subject)


def _read_certificate(der):
    """DER as a certificate; ValueError when it is not one."""
    try:
        element = _element_at(der, 0, len(der))
        if element.end != len(der) or element.tag != b"\x30":
            raise ValueError("it is not one DER sequence")
        children = _children(element)
        if len(children) != 3 or children[2].tag != b"\x03":
            raise ValueError("it does not hold exactly a body, an algorithm and a signature")
        certificate = x509.Certificate.load(der, strict=True)
        tbs = certificate["tbs_certificate"]
        subject = tbs["subject"].dump()
        issuer = tbs["issuer"].dump()
        serial = tbs["serial_number"].native
        tbs["subject_public_key_info"].dump()
        signature_bits = children[2].contents
        if not signature_bits or signature_bits[0] != 0:
            raise ValueError("its signature is not a whole number of bytes")
    except _Malformed as error:
        raise ValueError(str(error)) from None
    return _Certificate(der=bytes(der), certificate=certificate, tbs=children[0].raw,
                        subject=subject, issuer=issuer, serial=serial,
                        signature_algorithm=children[1].raw, signature=signature_bits[1:])


def _public_key(certificate):
    info = certificate.certificate["tbs_certificate"]["subject_public_key_info"]
    return serialization.load_der_public_key(info.dump())


def subject_text(certificate):
    """The subject of CERTIFICATE (asn1crypto) as "CN = X, O = Y"."""
    return name_text(certificate["tbs_certificate"]["subject"].dump())


# --- Algorithms and public-key signatures -----------------------------------


def _digest_name(element, what):
    """The hash an AlgorithmIdentifier names; refused unless it is one of
    SHA-1/256/384/512 with absent or NULL parameters."""
    parts = _shape(element, [("algorithm", (b"\x06",), False),
                             ("parameters", (b"\x05",), True)], what)
    oid = _oid(parts["algorithm"], what)
    if oid not in _DIGESTS:
        raise SignatureError("%s names the digest algorithm %s, which is not accepted"
                             % (what, oid))
    if parts["parameters"] is not None and parts["parameters"].raw != _NULL:
        raise SignatureError("%s gives its digest algorithm parameters it does not take" % what)
    return _DIGESTS[oid]


def _single(element, what):
    children = _children(element)
    if len(children) != 1:
        raise SignatureError("%s is malformed: a tagged field holds %d elements"
                             % (what, len(children)))
    return children[0]


def _pss_parameters(element, what):
    """(hash, mask hash, salt length) of RSASSA-PSS parameters."""
    if element is None or element.tag != b"\x30":
        raise SignatureError("%s uses RSASSA-PSS without its parameters" % what)
    parts = _shape(element, [("hash", (b"\xa0",), True), ("mask", (b"\xa1",), True),
                             ("salt length", (b"\xa2",), True), ("trailer", (b"\xa3",), True)],
                   what)
    hash_name = mask_hash = "sha1"
    salt = 20
    if parts["hash"] is not None:
        hash_name = _digest_name(_single(parts["hash"], what), what)
    if parts["mask"] is not None:
        mask = _shape(_single(parts["mask"], what), [("algorithm", (b"\x06",), False),
                                                     ("hash", (b"\x30",), False)], what)
        if _oid(mask["algorithm"], what) != _MGF1:
            raise SignatureError("%s uses RSASSA-PSS with a mask other than MGF1" % what)
        mask_hash = _digest_name(mask["hash"], what)
    if parts["salt length"] is not None:
        salt = _integer(_single(parts["salt length"], what), what)
    if parts["trailer"] is not None and _integer(_single(parts["trailer"], what), what) != 1:
        raise SignatureError("%s uses RSASSA-PSS with an unknown trailer" % what)
    if not 0 <= salt <= 1024:
        raise SignatureError("%s uses RSASSA-PSS with a salt of %d bytes" % (what, salt))
    return hash_name, mask_hash, salt


def _verify(public_key, algorithm_der, signature, data, digest_name, what):
    """Check SIGNATURE over DATA by PUBLIC_KEY with the AlgorithmIdentifier
    ALGORITHM_DER; DIGEST_NAME is the hash the caller's structure names
    (None: the algorithm must name it). False when it does not verify."""
    algorithm = _der(algorithm_der, what)
    parts = _shape(algorithm, [("algorithm", (b"\x06",), False),
                               ("parameters", (b"\x05", b"\x30"), True)], what)
    oid = _oid(parts["algorithm"], what)
    if oid not in _SIGNATURE_ALGORITHMS:
        raise SignatureError("%s uses the signature algorithm %s, which is not accepted"
                             % (what, oid))
    kind, named_hash = _SIGNATURE_ALGORITHMS[oid]
    parameters = parts["parameters"]
    if kind == "pss":
        hash_name, mask_hash, salt = _pss_parameters(parameters, what)
        named_hash = hash_name
    elif parameters is not None and parameters.raw != _NULL:
        raise SignatureError("%s gives its signature algorithm parameters it does not take" % what)
    if digest_name is None:
        if named_hash is None:
            raise SignatureError("%s uses a signature algorithm that names no digest" % what)
        digest_name = named_hash
    elif named_hash is not None and named_hash != digest_name:
        raise SignatureError("%s signs with %s but names the digest algorithm %s"
                             % (what, named_hash, digest_name))
    digest = _HASH_CLASSES[digest_name]()
    try:
        if kind in ("rsa", "pss"):
            if not isinstance(public_key, rsa.RSAPublicKey):
                raise SignatureError("%s is an RSA signature but its key is not an RSA key" % what)
            if kind == "rsa":
                scheme = padding.PKCS1v15()
            else:
                scheme = padding.PSS(mgf=padding.MGF1(_HASH_CLASSES[mask_hash]()), salt_length=salt)
            public_key.verify(signature, data, scheme, digest)
        else:
            if not isinstance(public_key, ec.EllipticCurvePublicKey):
                raise SignatureError("%s is an ECDSA signature but its key is not an EC key" % what)
            public_key.verify(signature, data, ec.ECDSA(digest))
    except InvalidSignature:
        return False
    return True


def _verifies(certificate, algorithm_der, signature, data, digest_name, what):
    try:
        key = _public_key(certificate)
    except (ValueError, UnsupportedAlgorithm) as error:
        raise SignatureError("the key of %s cannot be read: %s"
                             % (quoted(certificate.text), escaped(str(error)))) from None
    return _verify(key, algorithm_der, signature, data, digest_name, what)


def _issued(certificate, issuer):
    """Whether ISSUER's name and key issued CERTIFICATE."""
    if certificate.issuer != issuer.subject:
        return False
    try:
        return _verifies(issuer, certificate.signature_algorithm, certificate.signature,
                         certificate.tbs, None, "a certificate")
    except SignatureError:
        return False


def _self_signed(certificate):
    return _issued(certificate, certificate)


# --- The signature's parts ---------------------------------------------------


@dataclass
class _SignerInfo:
    issuer: object          # DER name, or None with a key identifier
    serial: object
    key_identifier: object
    digest_name: str
    signed_attributes: object   # the [0] element, or None
    signature_algorithm: bytes
    signature: bytes
    unsigned_attributes: object  # the [1] element, or None


@dataclass
class _SignedData:
    what: str
    version: int
    digest_algorithms: list
    content_type: str
    content: object   # the element inside the [0] of the encapsulated content
    certificates: list
    has_crls: bool
    signer_infos: list


class _AnyTag:
    def __contains__(self, tag):
        return True


_ANY_TAG = _AnyTag()


def _algorithm_identifier(element, what):
    _shape(element, [("algorithm", (b"\x06",), False), ("parameters", _ANY_TAG, True)], what)


def _signer_info(element, what):
    parts = _shape(element, [
        ("version", (b"\x02",), False),
        ("signer identifier", (b"\x30", b"\x80"), False),
        ("digest algorithm", (b"\x30",), False),
        ("signed attributes", (b"\xa0",), True),
        ("signature algorithm", (b"\x30",), False),
        ("signature", (b"\x04",), False),
        ("unsigned attributes", (b"\xa1",), True),
    ], what)
    version = _integer(parts["version"], what)
    sid = parts["signer identifier"]
    issuer = serial = key_identifier = None
    if sid.tag == b"\x30":
        sid_parts = _shape(sid, [("issuer", (b"\x30",), False),
                                 ("serial number", (b"\x02",), False)], what)
        issuer = sid_parts["issuer"].raw
        serial = _integer(sid_parts["serial number"], what)
        expected_version = 1
    else:
        key_identifier = sid.contents
        expected_version = 3
    # The version follows from how the signer is named; any other value
    # is a field free to carry data.
    if version != expected_version:
        raise SignatureError("%s has a signer info of version %d, not %d"
                             % (what, version, expected_version))
    _algorithm_identifier(parts["signature algorithm"], what)
    for name in ("signed attributes", "unsigned attributes"):
        if parts[name] is not None:
            for attribute in _children(parts[name]):
                if attribute.tag != b"\x30":
                    raise SignatureError("%s is malformed: its %s hold something other than"
                                         " attributes" % (what, name))
                _shape(attribute, [("type", (b"\x06",), False),
                                   ("values", (b"\x31",), False)], what)
    return _SignerInfo(issuer=issuer, serial=serial,
                       key_identifier=key_identifier,
                       digest_name=_digest_name(parts["digest algorithm"], what),
                       signed_attributes=parts["signed attributes"],
                       signature_algorithm=parts["signature algorithm"].raw,
                       signature=parts["signature"].contents,
                       unsigned_attributes=parts["unsigned attributes"])


def _attributes(element, what):
    """The attributes in the [0] or [1] ELEMENT as (type, [value elements])
    in order; an attribute type twice is refused."""
    attributes = []
    seen = set()
    for attribute in _children(element):
        kind, values = _children(attribute)
        oid = _oid(kind, what)
        if oid in seen:
            raise SignatureError("%s carries the attribute %s twice" % (what, oid))
        seen.add(oid)
        attributes.append((oid, _children(values)))
    return attributes


def _signed_data(content_info_der, what):
    """The SignedData inside the ContentInfo CONTENT_INFO_DER, its layout
    checked to the last element."""
    content_info = _der(content_info_der, what)
    if content_info.tag != b"\x30":
        raise SignatureError("%s is not a PKCS#7 ContentInfo" % what)
    outer = _shape(content_info, [("content type", (b"\x06",), False),
                                  ("content", (b"\xa0",), False)], what)
    content_type = _oid(outer["content type"], what)
    if content_type != SIGNED_DATA:
        raise SignatureError("%s is of content type %s, not signed data" % (what, content_type))
    signed = _only_child(outer["content"], (b"\x30",), what)
    parts = _shape(signed, [
        ("version", (b"\x02",), False),
        ("digest algorithms", (b"\x31",), False),
        ("content", (b"\x30",), False),
        ("certificates", (b"\xa0",), True),
        ("revocation lists", (b"\xa1",), True),
        ("signer infos", (b"\x31",), False),
    ], what)
    encapsulated = _shape(parts["content"], [("content type", (b"\x06",), False),
                                             ("content", (b"\xa0",), True)], what)
    content = None
    if encapsulated["content"] is not None:
        content = _single(encapsulated["content"], what)
    certificates = []
    if parts["certificates"] is not None:
        for element in _children(parts["certificates"]):
            if element.tag != b"\x30":
                raise SignatureError("%s carries a certificate of a kind other than X.509" % what)
            try:
                certificates.append(_read_certificate(element.raw))
            except ValueError as error:
                raise SignatureError("%s carries a certificate that cannot be read: %s"
                                     % (what, escaped(str(error)))) from None
    digest_algorithms = [_digest_name(element, what)
                         for element in _children(parts["digest algorithms"])]
    signer_infos = []
    for element in _children(parts["signer infos"]):
        if element.tag != b"\x30":
            raise SignatureError("%s holds a signer info that is not a sequence" % what)
        signer_infos.append(_signer_info(element, what))
    return _SignedData(what=what, version=_integer(parts["version"], what),
                       digest_algorithms=digest_algorithms,
                       content_type=_oid(encapsulated["content type"], what), content=content,
                       certificates=certificates, has_crls=parts["revocation lists"] is not None,
                       signer_infos=signer_infos)


def _one_signer(signed):
    if len(signed.signer_infos) != 1:
        raise SignatureError("%s has %d signers, not one" % (signed.what, len(signed.signer_infos)))
    signer = signed.signer_infos[0]
    if signed.digest_algorithms != [signer.digest_name]:
        raise SignatureError("%s lists the digest algorithms %s for a signer that uses %s"
                             % (signed.what, ", ".join(signed.digest_algorithms) or "(none)",
                                signer.digest_name))
    return signer


def _find_certificate(signer, certificates, what):
    """The one certificate of CERTIFICATES that SIGNER names."""
    if signer.issuer is not None:
        matches = [c for c in certificates
                   if c.issuer == signer.issuer and c.serial == signer.serial]
    else:
        matches = [c for c in certificates
                   if c.certificate.key_identifier == signer.key_identifier]
    distinct = {c.der: c for c in matches}
    if not distinct:
        raise SignatureError("%s names a signer whose certificate is not carried" % what)
    if len(distinct) > 1:
        raise SignatureError("%s carries %d different certificates that its signer could be"
                             % (what, len(distinct)))
    return matches[0]


def _single_value(attributes, oid, name, what):
    values = [values for kind, values in attributes if kind == oid]
    if not values:
        raise SignatureError("%s has no %s attribute" % (what, name))
    if len(values[0]) != 1:
        raise SignatureError("%s has %d values in its %s attribute, not one"
                             % (what, len(values[0]), name))
    return values[0][0]


def _message_digest(attributes, what):
    value = _single_value(attributes, MESSAGE_DIGEST, "message digest", what)
    if value.tag != b"\x04":
        raise SignatureError("%s has a message digest that is not an octet string" % what)
    return value.contents


def _check_signed_attributes(signer, certificate, content_type, content, what):
    """The signed attributes of SIGNER: present, naming CONTENT_TYPE and the
    digest of CONTENT, and signed by CERTIFICATE's key. Returns them."""
    if signer.signed_attributes is None:
        raise SignatureError("%s has no signed attributes" % what)
    attributes = _attributes(signer.signed_attributes, what)
    if content_type is not None:
        named = _single_value(attributes, CONTENT_TYPE, "content type", what)
        if _oid(named, what) != content_type:
            raise SignatureError("%s names in its signed attributes the content type %s, not %s"
                                 % (what, _oid(named, what), content_type))
    if _message_digest(attributes, what) != hashlib.new(signer.digest_name, content).digest():
        raise SignatureError("%s signs a message digest that is not that of what it signs" % what)
    # The signature is over the attributes as a DER SET, not as the [0]
    # they are carried in.
    signed_bytes = b"\x31" + signer.signed_attributes.raw[1:]
    if not _verifies(certificate, signer.signature_algorithm, signer.signature, signed_bytes,
                     signer.digest_name, what):
        raise SignatureError("%s does not verify with the key of its certificate %s"
                             % (what, quoted(certificate.text)))
    return attributes


def _utc(moment, what):
    if not isinstance(moment, datetime) or moment.tzinfo is None:
        raise SignatureError("%s gives a time that is not a UTC date and time" % what)
    return moment.astimezone(timezone.utc)


def _used_certificates(certificates, signers):
    """The DER of each of CERTIFICATES on a chain of names from one of
    SIGNERS upward (a certificate with the same subject as one on the
    chain counts: a cross-certificate), the signers' own included."""
    used = {c.der for c in signers}
    names = set()
    for c in signers:
        names.update((c.subject, c.issuer))
    changed = True
    while changed:
        changed = False
        for c in certificates:
            if c.der not in used and c.subject in names:
                used.add(c.der)
                names.update((c.subject, c.issuer))
                changed = True
    return used


def _check_certificates_used(certificates, signers, what):
    """Refuse any of CERTIFICATES that no chain of SIGNERS uses: it would be
    data no reader looks at."""
    used = _used_certificates(certificates, signers)
    for c in certificates:
        if c.der not in used:
            raise SignatureError("%s carries a certificate that no signer uses: %s"
                                 % (what, quoted(c.text)))


# --- Time stamps ----------------------------------------------------------------


def _rfc3161(token, primary):
    """The time of the RFC 3161 token (a ContentInfo element) over the
    PRIMARY signer's signature, and the time stamp authority's
    certificate."""
    what = "its time stamp"
    failed = "its time stamp does not verify over its signature: "
    signed = _signed_data(token.raw, what)
    if signed.version != 3:
        raise SignatureError("its time stamp is of version %d, not 3" % signed.version)
    signer = _one_signer(signed)
    if signed.content_type != TST_INFO or signed.content is None or signed.content.tag != b"\x04":
        raise SignatureError(failed + "its token holds %s, not time-stamp info"
                             % signed.content_type)
    if signed.has_crls:
        raise SignatureError("its time stamp carries certificate revocation lists, which no"
                             " signer needs")
    if signer.unsigned_attributes is not None:
        raise SignatureError("its time stamp carries unsigned attributes of its own")
    tsa = _find_certificate(signer, signed.certificates, what)
    info_der = signed.content.contents
    try:
        _check_signed_attributes(signer, tsa, TST_INFO, info_der, "the time stamp's signature")
    except SignatureError as error:
        raise SignatureError(failed + str(error)) from None
    _check_certificates_used(signed.certificates, [tsa], what)
    try:
        _der(info_der, "the time-stamp info")
        info = tsp.TSTInfo.load(info_der, strict=True)
        imprint = info["message_imprint"]
        imprint_hash = _digest_name(_der(imprint["hash_algorithm"].dump(), "the time-stamp info"),
                                    "the time-stamp info")
        hashed = imprint["hashed_message"].native
        moment = info["gen_time"].native
    except ValueError as error:
        raise SignatureError(failed + "its time-stamp info cannot be read: %s"
                             % escaped(str(error))) from None
    if hashed != hashlib.new(imprint_hash, primary.signature).digest():
        raise SignatureError(failed + "it stamps another signature (its message imprint is not"
                             " the hash of this one)")
    return _utc(moment, "its time stamp"), tsa


def _countersignature(value, primary, certificates):
    """The signing time of the legacy countersignature VALUE (a SignerInfo
    element) over the PRIMARY signer's signature, and the countersigner's
    certificate, found among the program's CERTIFICATES."""
    what = "its countersignature"
    failed = "its time stamp does not verify over its signature: "
    if value.tag != b"\x30":
        raise SignatureError(failed + "the countersignature is not a signer info")
    countersigner = _signer_info(value, what)
    if countersigner.unsigned_attributes is not None:
        raise SignatureError("its countersignature carries unsigned attributes of its own")
    certificate = _find_certificate(countersigner, certificates, what)
    try:
        attributes = _check_signed_attributes(countersigner, certificate, None, primary.signature,
                                              "the countersignature")
    except SignatureError as error:
        raise SignatureError(failed + str(error)) from None
    time_value = _single_value(attributes, SIGNING_TIME, "signing time", what)
    try:
        moment = cms.Time.load(time_value.raw, strict=True).native
    except ValueError as error:
        raise SignatureError("its countersignature's signing time cannot be read: %s"
                             % escaped(str(error))) from None
    return _utc(moment, what), certificate


# --- The program's signature ------------------------------------------------------


def _payload(program):
    """The PKCS#7 bytes of PROGRAM's one certificate table entry."""
    try:
        image = pe.parse(program)
    except pe.PEError as error:
        raise SignatureError("it is not a readable Windows program: %s" % error) from None
    if image.certificate_table is None:
        raise Unsigned("it carries no signature")
    try:
        entries = pe.certificate_entries(program)
    except pe.PEError as error:
        raise SignatureError("its certificate table is not as signing lays it out: %s"
                             % error) from None
    if len(entries) != 1:
        raise SignatureError("it carries %d certificate table entries, not one" % len(entries))
    revision, kind, payload = entries[0]
    if (revision, kind) != (pe.CERTIFICATE_REVISION, pe.CERTIFICATE_TYPE_PKCS_SIGNED_DATA):
        raise SignatureError("its certificate table entry is of revision 0x%04x and type 0x%04x,"
                             " not a PKCS#7 signature (revision 0x%04x, type 0x%04x)"
                             % (revision, kind, pe.CERTIFICATE_REVISION,
                                pe.CERTIFICATE_TYPE_PKCS_SIGNED_DATA))
    try:
        end = _element_at(payload, 0, len(payload)).end
    except _Malformed as error:
        raise SignatureError("its signature is not well-formed DER: %s" % error) from None
    rest = payload[end:]
    allowed = -(pe.WIN_CERTIFICATE_HEADER_SIZE + end) % pe.CERTIFICATE_ALIGNMENT
    if rest.strip(b"\0") or len(rest) > allowed:
        raise SignatureError("%d bytes follow the signature in its certificate table entry, where"
                             " at most %d zero bytes of padding belong" % (len(rest), allowed))
    return payload[:end]


def _description(attributes, what):
    """The program name of the signed SpcSpOpusInfo attribute, if any."""
    values = [values for kind, values in attributes if kind == SPC_SP_OPUS_INFO]
    if not values:
        return None
    if len(values[0]) != 1 or values[0][0].tag != b"\x30":
        raise SignatureError("%s has a malformed program description" % what)
    opus = _shape(values[0][0], [("program name", (b"\xa0",), True),
                                 ("more info", (b"\xa1",), True)], what)
    if opus["program name"] is None:
        return None
    name = _single(opus["program name"], what)
    if name.tag == b"\x80" and len(name.contents) % 2 == 0:
        return name.contents.decode("utf-16-be", "surrogatepass")
    if name.tag == b"\x81":
        return name.contents.decode("utf-8", "surrogateescape")
    raise SignatureError("%s has a program description of an unknown form" % what)


def _indirect_digest(content, what):
    """(digest name, digest) that the SpcIndirectDataContent CONTENT signs."""
    if content is None or content.tag != b"\x30":
        raise SignatureError("%s signs no program content" % what)
    parts = _shape(content, [("data", (b"\x30",), False), ("digest", (b"\x30",), False)], what)
    data = _shape(parts["data"], [("type", (b"\x06",), False), ("value", _ANY_TAG, True)], what)
    data_type = _oid(data["type"], what)
    if data_type != SPC_PE_IMAGE_DATA:
        raise SignatureError("it signs data of type %s, not a program image" % data_type)
    digest = _shape(parts["digest"], [("algorithm", (b"\x30",), False),
                                      ("digest", (b"\x04",), False)], what)
    return _digest_name(digest["algorithm"], what), digest["digest"].contents


def read(program):
    """The signature of PROGRAM (bytes of a Windows program), every part of
    it checked; SignatureError saying why it is not accepted, Unsigned
    when the program carries no certificate table at all."""
    try:
        return _read(program)
    except _Malformed as error:
        raise SignatureError("its signature is malformed: %s" % error) from None
    except ValueError as error:
        # asn1crypto's word on a leaf (a certificate's extension, a time)
        # it cannot parse.
        raise SignatureError("its signature cannot be read: %s" % escaped(str(error))) from None


def _one_signer_of(pkcs7, what, content_type, kind):
    """The SignedData in PKCS7 and its one signer: of version 1, signing
    CONTENT_TYPE (KIND, in words), with no revocation list."""
    signed = _signed_data(pkcs7, what)
    if signed.version != 1:
        raise SignatureError("%s is of version %d, not 1" % (what, signed.version))
    signer = _one_signer(signed)
    if signed.content_type != content_type:
        raise SignatureError("it signs content of type %s, not %s (%s)"
                             % (signed.content_type, kind, content_type))
    if signed.has_crls:
        raise SignatureError("it carries certificate revocation lists, which no signer needs")
    return signed, signer


def _read(program):
    pkcs7 = _payload(program)
    what = "its signature"
    signed, signer = _one_signer_of(pkcs7, what, SPC_INDIRECT_DATA, "a program")
    digest_name, digest = _indirect_digest(signed.content, what)
    if digest != pe.authenticode_digest(program, digest_name):
        raise SignatureError("it signs another program (the digest it signs is not the program's)")

    certificate = _find_certificate(signer, signed.certificates, what)
    attributes = _check_signed_attributes(signer, certificate, SPC_INDIRECT_DATA,
                                          signed.content.contents, what)
    description = _description(attributes, what)

    timestamp = kind = timestamp_signer = None
    signers = [certificate]
    if signer.unsigned_attributes is not None:
        unsigned = _attributes(signer.unsigned_attributes, what)
        for oid, _ in unsigned:
            if oid == NESTED_SIGNATURE:
                raise SignatureError("it carries a nested signature (a second signature that"
                                     " would go unchecked)")
        for oid, _ in unsigned:
            if oid not in (RFC3161_TIME_STAMP, COUNTERSIGNATURE):
                raise SignatureError("it carries an unsigned attribute of type %s, which is not a"
                                     " time stamp" % oid)
        if len(unsigned) != 1:
            raise SignatureError("it carries %d time stamps, not one" % len(unsigned))
        oid, values = unsigned[0]
        if len(values) != 1:
            raise SignatureError("its time stamp attribute holds %d values, not one" % len(values))
        if oid == RFC3161_TIME_STAMP:
            timestamp, timestamp_signer = _rfc3161(values[0], signer)
            kind = RFC3161
        else:
            timestamp, timestamp_signer = _countersignature(values[0], signer, signed.certificates)
            kind = LEGACY_COUNTERSIGNATURE
            signers.append(timestamp_signer)
    _check_certificates_used(signed.certificates, signers, "it")

    return Signature(
        signer=certificate.certificate,
        signer_sha256=hashlib.sha256(certificate.der).hexdigest(),
        subject_text=certificate.text,
        certificates=tuple(c.der for c in signed.certificates),
        digest_algorithm=digest_name,
        timestamp=timestamp,
        timestamp_kind=kind,
        timestamp_signer=timestamp_signer.certificate if timestamp_signer else None,
        pkcs7=bytes(pkcs7),
        description=description,
    )


def pkcs7_of(program):
    """The signature of PROGRAM (PKCS#7 DER) to attach to another program,
    once read() has accepted it."""
    return read(program).pkcs7


def signer_chain(found):
    """The certificates (DER) of the accepted signature FOUND that its
    signer's chain uses, the signer's first: what another signature by the
    same signer carries."""
    carried = [_read_certificate(der) for der in found.certificates]
    signer = _read_certificate(found.signer.dump())
    used = _used_certificates(carried, [signer])
    return [signer.der] + [c.der for c in carried if c.der in used and c.der != signer.der]


# --- A detached signature of a file -------------------------------------------


def read_detached(pkcs7, content):
    """The signature PKCS7 (a CMS ContentInfo, DER), which must be a
    detached signature of the bytes CONTENT (as `openssl cms -sign -binary`
    makes one), every part of it checked as read() checks a program's: one
    signer, whose signed attributes name data and CONTENT's digest and
    verify with its certificate's key, no unsigned attribute, no
    certificate its chain does not use. SignatureError says why not."""
    try:
        return _read_detached(pkcs7, content)
    except _Malformed as error:
        raise SignatureError("it is malformed: %s" % error) from None
    except ValueError as error:
        raise SignatureError("it cannot be read: %s" % escaped(str(error))) from None


def _read_detached(pkcs7, content):
    what = "it"
    signed, signer = _one_signer_of(pkcs7, what, DATA, "data")
    if signed.content is not None:
        raise SignatureError("it carries content of its own, where a detached signature carries none")
    if signer.unsigned_attributes is not None:
        raise SignatureError("it carries unsigned attributes")
    certificate = _find_certificate(signer, signed.certificates, what)
    _check_signed_attributes(signer, certificate, DATA, content, what)
    _check_certificates_used(signed.certificates, [certificate], what)
    return Signature(
        signer=certificate.certificate,
        signer_sha256=hashlib.sha256(certificate.der).hexdigest(),
        subject_text=certificate.text,
        certificates=tuple(c.der for c in signed.certificates),
        digest_algorithm=signer.digest_name,
        timestamp=None,
        timestamp_kind=None,
        timestamp_signer=None,
        pkcs7=bytes(pkcs7),
        description=None,
    )


# --- Trust ------------------------------------------------------------------------


def load_roots(path):
    """The certificates (DER) of the PEM bundle at PATH, skipping any that
    do not parse; an empty list when there is no such file."""
    try:
        with open(path, "rb") as bundle:
            text = bundle.read()
    except FileNotFoundError:
        return []
    roots = []
    for match in re.finditer(rb"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----",
                             text, re.S):
        try:
            der = base64.b64decode(b"".join(match.group(1).split()), validate=True)
            _read_certificate(der)
        except (ValueError, binascii.Error):
            continue
        roots.append(der)
    return roots


def chain_finding(signature, roots):
    """(kind, text) saying what the certificates SIGNATURE carries show
    about trust in its signer, given ROOTS (DER certificates this machine
    trusts): "trusted", "untrusted" or "no-issuer". Never a refusal."""
    carried = []
    for der in signature.certificates:
        try:
            carried.append(_read_certificate(der))
        except ValueError:
            continue
    trusted = []
    for der in roots:
        try:
            trusted.append(_read_certificate(der))
        except ValueError:
            continue
    trusted_ders = {c.der for c in trusted}

    current = _read_certificate(signature.signer.dump())
    chain = [current]
    while True:
        if current.der in trusted_ders:
            return ("trusted", "chains to %s, a root this machine trusts" % current.text)
        for root in trusted:
            if _issued(current, root):
                return ("trusted", "chains to %s, a root this machine trusts" % root.text)
        if _self_signed(current):
            break
        issuer = next((c for c in carried if c.der not in {link.der for link in chain}
                       and _issued(current, c)), None)
        if issuer is None:
            if len(chain) == 1:
                return ("no-issuer", "carries no issuer (Windows must find it)")
            break
        current = issuer
        chain.append(current)
    return ("untrusted", "ends at %s, not among this machine's roots (Windows decides)"
            % current.text)
