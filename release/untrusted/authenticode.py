"""The Authenticode signature of a Windows program, read as hostile data.

read() accepts a signature only when it is whole, signs this very program,
names its signer and carries nothing but what a signature needs: one
certificate table entry, one signer, at most one time stamp over that
signer's signature, and only certificates some signer's chain uses. A
program that carries no signature at all raises Unsigned, a kind of
SignatureError, so that a caller that only wants "verified or not" catches
one exception and one that must tell "unsigned" apart catches Unsigned
first.

Its SignedData, signer and time stamp are read as cms.py reads any; the
program's own parts are here: the certificate table entry that carries the
signature, the SpcIndirectDataContent that holds the program's digest, and
the program name the signer gave.
"""

import hashlib

from . import pe
from .cms import (COUNTERSIGNATURE, LEGACY_COUNTERSIGNATURE, RFC3161, Signature, _attributes,
                  _check_certificates_used, _check_signed_attributes, _countersignature,
                  _find_certificate, _one_signer_of, _rfc3161)
from .der import (_ANY_TAG, SignatureError, _digest_name, _element_at, _Malformed, _oid, _shape,
                  _single)
from .escape import escaped

SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SPC_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
SPC_STATEMENT_TYPE = "1.3.6.1.4.1.311.2.1.11"
SPC_SP_OPUS_INFO = "1.3.6.1.4.1.311.2.1.12"
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
RFC3161_TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"


class Unsigned(SignatureError):
    """The program carries no signature at all."""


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


def _read(program):
    pkcs7 = _payload(program)
    what = "its signature"
    signed, signer = _one_signer_of(pkcs7, what, SPC_INDIRECT_DATA, "a program")
    digest_name, digest = _indirect_digest(signed.content, what)
    if digest != pe.authenticode_digest(program, digest_name):
        raise SignatureError("the program was changed after it was signed (the signature's digest"
                             " is not the program's)")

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
