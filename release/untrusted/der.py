"""DER as the signature readers walk it: a bounded reader of elements, the
ASN.1 helpers that match a structure to its last element, names and
certificates, and the algorithms a certificate or a signer names, with the
check of a public-key signature.

A signature's skeleton (ContentInfo, SignedData, SignerInfo, attributes)
is walked element by element, strictly DER: a parser that skips what it
does not expect would let bytes ride along unseen in the unsigned parts.
asn1crypto reads the leaves (certificates, algorithm identifiers, time
stamp info); cryptography checks the public-key signatures.

The names with a leading underscore serve the other signature readers
(cms.py, authenticode.py, signature.py), not their callers.
"""

from dataclasses import dataclass

from asn1crypto import core, x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from .escape import escaped, quoted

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
    """Why a signature is not accepted, as a sentence about what carries it
    ("the program was changed after it was signed ...", "it carries
    unsigned attributes")."""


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


def _single(element, what):
    children = _children(element)
    if len(children) != 1:
        raise SignatureError("%s is malformed: a tagged field holds %d elements"
                             % (what, len(children)))
    return children[0]


class _AnyTag:
    def __contains__(self, tag):
        return True


_ANY_TAG = _AnyTag()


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
