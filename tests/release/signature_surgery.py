"""Changes a signed program as a broken or hostile signer would, for the
release tests, with the release tools' own reading of the signature.

    signature_surgery.py CHECKOUT move SIGNED UNSIGNED OUT
        OUT: UNSIGNED carrying SIGNED's signature (made for another program)
    signature_surgery.py CHECKOUT edit-stamp PROGRAM
        the time stamp's own time a second later, in place: it no longer
        verifies, even against the authority that made it
    signature_surgery.py CHECKOUT checksum PROGRAM
        its PE checksum one off, in place: nothing else changed
"""

import re
import sys

checkout, command = sys.argv[1:3]
sys.path.insert(0, checkout)
from release.untrusted import pe, signature  # noqa: E402

if command == "move":
    signed, unsigned, out = sys.argv[3:6]
    with open(signed, "rb") as file:
        pkcs7 = signature.pkcs7_of(file.read())
    with open(unsigned, "rb") as file:
        moved = pe.attach_signature(file.read(), pkcs7)
    with open(out, "wb") as file:
        file.write(moved)
elif command == "edit-stamp":
    (path,) = sys.argv[3:4]
    with open(path, "rb") as file:
        data = bytearray(file.read())
    # The TSTInfo's genTime is the signature's one GeneralizedTime.
    match = re.search(rb"\x18\x0f(\d{12})(\d)(\d)Z", data)
    if not match:
        sys.exit("%s carries no time stamp" % path)
    data[match.start(3)] = ord("0") + (int(match.group(3)) + 1) % 10
    with open(path, "wb") as file:
        file.write(data)
elif command == "checksum":
    (path,) = sys.argv[3:4]
    with open(path, "rb") as file:
        data = bytearray(file.read())
    offset = pe.parse(data).checksum_offset
    data[offset:offset + 4] = (pe.checksum(data) ^ 1).to_bytes(4, "little")
    with open(path, "wb") as file:
        file.write(data)
else:
    sys.exit(__doc__)
