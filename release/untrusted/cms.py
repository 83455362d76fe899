"""CMS as the signature readers take it: a ContentInfo's SignedData, its
signer infos and their signed attributes, the certificates it carries and
those its signers' chains use, a signature's time stamp (an RFC 3161 token
or a legacy countersignature), and a detached signature of a file such as
SHA256SUMS.p7s (read_detached). Every element is walked with der.py's
strict reader.

The names with a leading underscore serve authenticode.py and
signature.py, not their callers.
"""

import hashlib
from dataclasses import dataclass
from datetime import datetime, timezone

from asn1crypto import cms as asn1_cms, tsp, x509

from .der import (_ANY_TAG, SignatureError, _children, _der, _digest_name, _integer, _Malformed,
                  _oid, _only_child, _read_certificate, _shape, _single, _verifies)
from .escape import escaped, quoted

SIGNED_DATA = "1.2.840.113549.1.7.2"
DATA = "1.2.840.113549.1.7.1"
TST_INFO = "1.2.840.113549.1.9.16.1.4"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SIGNING_TIME = "1.2.840.113549.1.9.5"
COUNTERSIGNATURE = "1.2.840.113549.1.9.6"

RFC3161 = "RFC 3161"
LEGACY_COUNTERSIGNATURE = "countersignature"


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


def _check_signed_attributes(signer, certificate, content_type, content, what, content_name=None):
    """The signed attributes of SIGNER: present, naming CONTENT_TYPE and the
    digest of CONTENT, and signed by CERTIFICATE's key. Returns them.
    CONTENT_NAME, when given, names CONTENT in the refusal of another
    digest, which then says that CONTENT was changed after it was signed."""
    if signer.signed_attributes is None:
        raise SignatureError("%s has no signed attributes" % what)
    attributes = _attributes(signer.signed_attributes, what)
    if content_type is not None:
        named = _single_value(attributes, CONTENT_TYPE, "content type", what)
        if _oid(named, what) != content_type:
            raise SignatureError("%s names in its signed attributes the content type %s, not %s"
                                 % (what, _oid(named, what), content_type))
    if _message_digest(attributes, what) != hashlib.new(signer.digest_name, content).digest():
        if content_name is not None:
            raise SignatureError("%s was changed after it was signed (the signature's message"
                                 " digest is not %s's)" % (content_name, content_name))
        raise SignatureError("what %s signs was changed after it was signed (the message digest it "
                             "carries is not that of the content)" % what)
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
        moment = asn1_cms.Time.load(time_value.raw, strict=True).native
    except ValueError as error:
        raise SignatureError("its countersignature's signing time cannot be read: %s"
                             % escaped(str(error))) from None
    return _utc(moment, what), certificate


# --- A detached signature of a file -------------------------------------------


def read_detached(pkcs7, content, content_name="the file"):
    """The signature PKCS7 (a CMS ContentInfo, DER), which must be a
    detached signature of the bytes CONTENT (as `openssl cms -sign -binary`
    makes one), every part of it checked as read() checks a program's: one
    signer, whose signed attributes name data and CONTENT's digest and
    verify with its certificate's key, no unsigned attribute, no
    certificate its chain does not use. SignatureError says why not, naming
    CONTENT by CONTENT_NAME ("SHA256SUMS") when it was changed after it was
    signed."""
    try:
        return _read_detached(pkcs7, content, content_name)
    except _Malformed as error:
        raise SignatureError("it is malformed: %s" % error) from None
    except ValueError as error:
        raise SignatureError("it cannot be read: %s" % escaped(str(error))) from None


def _read_detached(pkcs7, content, content_name):
    what = "it"
    signed, signer = _one_signer_of(pkcs7, what, DATA, "data")
    if signed.content is not None:
        raise SignatureError("it carries content of its own, where a detached signature carries none")
    if signer.unsigned_attributes is not None:
        raise SignatureError("it carries unsigned attributes")
    certificate = _find_certificate(signer, signed.certificates, what)
    _check_signed_attributes(signer, certificate, DATA, content, what, content_name)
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
