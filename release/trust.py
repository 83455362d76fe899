"""The roots this machine trusts, as its distribution keeps them. They only
ever add a word to a verdict: Windows decides trust with its own roots on
the player's machine."""

import os
import ssl

# Debian and Ubuntu, Fedora, Arch, openSUSE.
_BUNDLES = ("/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
            "/etc/ca-certificates/extracted/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem")


def bundle():
    """The path of this machine's bundle of trusted roots, or None."""
    for path in _BUNDLES:
        if os.path.isfile(path):
            return path
    path = ssl.get_default_verify_paths().cafile
    return path if path and os.path.isfile(path) else None


def system_roots():
    """(bundle path or None, the roots it holds as DER certificates)."""
    from .untrusted import signature

    path = bundle()
    return path, (signature.load_roots(path) if path else [])
