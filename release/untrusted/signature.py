"""The signatures as their callers take them: a Windows program's (read,
pkcs7_of, from authenticode.py), a detached one of a file such as
SHA256SUMS.p7s (read_detached, from cms.py), and what the certificates of
an accepted one show about its signer (signer_chain, load_roots,
chain_finding, here). Under them der.py reads DER, names and certificates.

Whether the signer is trusted is not read()'s business: chain_finding()
says what the carried certificates show, never refusing.
"""

import base64
import binascii
import re

from .authenticode import Unsigned, pkcs7_of, read
from .cms import Signature, _used_certificates, read_detached
from .der import SignatureError, _read_certificate, _verifies, name_text, subject_text

__all__ = ["Signature", "SignatureError", "Unsigned", "chain_finding", "load_roots", "name_text",
           "pkcs7_of", "read", "read_detached", "signer_chain", "subject_text"]


def signer_chain(found):
    """The certificates (DER) of the accepted signature FOUND that its
    signer's chain uses, the signer's first: what another signature by the
    same signer carries."""
    carried = [_read_certificate(der) for der in found.certificates]
    signer = _read_certificate(found.signer.dump())
    used = _used_certificates(carried, [signer])
    return [signer.der] + [c.der for c in carried if c.der in used and c.der != signer.der]


# --- Trust ------------------------------------------------------------------------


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
