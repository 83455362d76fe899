"""The signatures' public face: what callers outside this folder use of the
signature readers, whose code is in cms.py."""

from .cms import (  # noqa: F401 (the face's names)
    CONTENT_TYPE, COUNTERSIGNATURE, DATA, MESSAGE_DIGEST, NESTED_SIGNATURE, SIGNED_DATA,
    SIGNING_TIME, SPC_INDIRECT_DATA, SPC_PE_IMAGE_DATA, SPC_SP_OPUS_INFO, TST_INFO,
    Signature, SignatureError, Unsigned, chain_finding, load_roots, name_text, pkcs7_of, read,
    read_detached, signer_chain, subject_text)
