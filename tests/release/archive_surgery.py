"""Changes a release's archive as an attacker would, for the release tests:
the entries read with zipfile or tarfile (the archive is the test's own),
the result written by the release's own layout, so that only the change
itself differs.

    archive_surgery.py CHECKOUT ARCHIVE EPOCH flip ENTRY OFFSET   one byte of ENTRY changed
    archive_surgery.py CHECKOUT ARCHIVE EPOCH append ENTRY TEXT   TEXT added at ENTRY's end
    archive_surgery.py CHECKOUT ARCHIVE EPOCH put ENTRY FILE      ENTRY's bytes replaced by FILE's
    archive_surgery.py CHECKOUT ARCHIVE EPOCH get ENTRY FILE      ENTRY's bytes written to FILE
"""

import os
import shutil
import sys
import tarfile
import tempfile
import zipfile

checkout, path, epoch, command, entry, argument = sys.argv[1:7]
sys.path.insert(0, checkout)
from release import layout  # noqa: E402


def members():
    """(name, bytes, mode) of the archive's files."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return [(i.filename, archive.read(i), (i.external_attr >> 16) & 0o777)
                    for i in archive.infolist()]
    with tarfile.open(path) as archive:
        return [(m.name, archive.extractfile(m).read(), m.mode) for m in archive.getmembers() if m.isfile()]


files = members()
if entry not in [name for name, _, _ in files]:
    sys.exit("%s holds no entry %s" % (path, entry))
if command == "get":
    with open(argument, "wb") as file:
        file.write(dict((name, data) for name, data, _ in files)[entry])
    sys.exit(0)
stage = tempfile.mkdtemp()
try:
    for name, data, mode in files:
        data = bytearray(data)
        if name == entry and command == "flip":
            data[int(argument)] ^= 0xFF
        elif name == entry and command == "append":
            data += argument.encode()
        elif name == entry and command == "put":
            with open(argument, "rb") as file:
                data = bytearray(file.read())
        target = os.path.join(stage, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as file:
            file.write(data)
        os.chmod(target, mode)
    (package,) = {name.split("/", 1)[0] for name, _, _ in files}
    write = layout.write_zip if path.endswith(".zip") else layout.write_tar_gz
    write(stage, package, path, int(epoch))
finally:
    shutil.rmtree(stage)
