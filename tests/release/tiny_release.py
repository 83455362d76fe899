"""A tiny release, made in a temporary folder as release.sh lays one out,
for the checker's tests: a small Windows program (signed in memory when
asked) and a small native one in their archives, BUILDINFO, SHA256SUMS and
SHA256SUMS.p7s; the rebuild --keep would have kept of it; a git checkout
of one commit for the record to name; and the changes an attacker makes to
a release, each with the bytes a real attack would carry."""

import functools
import json
import os
import shutil
import struct
import subprocess
import tarfile
import tempfile
import zipfile
import zlib

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from release import buildinfo, layout, make
from release.untrusted import pe
from release.buildinfo import Package, Record
from tests.release import signature_fixtures as fx
from tests.release.test_release import git

GENUINE_ADDRESS = "https://cdn.example.org/builds/tarvo2_beta.zip"
# What CMake resolves when the record gives no address.
DEFAULT_ADDRESS = "http://downloads.example.com/tarvo2_beta.zip"
ICON = "launcher/icon/launcher.ico"
SIGNING = ["LAUNCHER_SIGN_CERT", "LAUNCHER_SIGN_KEY"]
ENTRY_DATE = 1797460901
OUTPUT_NAME, VERSION = "launcher", "1.0.0"
ZIP = layout.zip_name(OUTPUT_NAME, VERSION)
TAR = layout.tar_name(OUTPUT_NAME, VERSION)
PROGRAM = layout.program_entry(OUTPUT_NAME, VERSION)
NATIVE = layout.native_package(OUTPUT_NAME, VERSION)
WINDOWS = layout.windows_package(OUTPUT_NAME, VERSION)


def checkout(folder):
    """A git checkout in FOLDER of a commit holding the icon, a folder and a
    link where an icon could be named; its commit, which the tests take
    for the checker's floor (verify.FLOOR). Its parent, HEAD^, made by
    "older tools", is older than that floor."""
    os.makedirs(os.path.join(folder, "launcher", "icon", "folder.ico"))
    git(folder, "init", "-q")
    with open(os.path.join(folder, "older.txt"), "wb") as file:
        file.write(b"made before the floor\n")
    git(folder, "add", ".")
    git(folder, "commit", "-q", "-m", "Older tools")
    for name, data in ((ICON, b"\0\0\1\0icon"), ("launcher/icon/folder.ico/x", b"x"),
                       ("tracked.txt", b"tracked\n")):
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    os.symlink("launcher.ico", os.path.join(folder, "launcher", "icon", "link.ico"))
    git(folder, "add", ".")
    git(folder, "commit", "-q", "-m", "First")
    return git(folder, "rev-parse", "HEAD")


# The release tools of a commit whose rebuild a test lets run: a stand-in
# for release/main.py that says it started (and writes its process id to
# "started" in the check's work folder, beside the record it is given),
# then sleeps, as a rebuild that takes long would.
SLEEPING_TOOLS = """import os, sys, time
record = sys.argv[sys.argv.index("--record") + 1]
with open(os.path.join(os.path.dirname(record), "started"), "w") as file:
    file.write(str(os.getpid()))
print("a rebuild that sleeps, started", flush=True)
time.sleep(300)
"""


def commit_tools(folder, text=SLEEPING_TOOLS):
    """A commit on FOLDER's HEAD whose release/main.py is TEXT; its commit."""
    os.makedirs(os.path.join(folder, "release"), exist_ok=True)
    with open(os.path.join(folder, "release", "main.py"), "w", encoding="utf-8") as file:
        file.write(text)
    git(folder, "add", "release/main.py")
    git(folder, "commit", "-q", "-m", "Tools that sleep")
    return git(folder, "rev-parse", "HEAD")


def record_of(commit, **changes):
    record = Record(commit=commit, tree="clean", entry_date=ENTRY_DATE,
                    settings={"LAUNCHER_DOWNLOAD_ADDRESS": GENUINE_ADDRESS},
                    build="root", distribution="debian", suite="bookworm",
                    indexes=[("bookworm", "2026-12-13T10:19:41Z")], architecture="amd64",
                    packages=[Package("cmake", "3.25.1-1", "amd64"),
                              Package("g++-12", "12.2.0-14+deb12u1", "amd64")])
    for name, value in changes.items():
        setattr(record, name, value)
    return record


def signed_record(commit, **changes):
    """The record of a signed release that names the icon, as the
    deployer's is."""
    return record_of(commit, settings={"LAUNCHER_DOWNLOAD_ADDRESS": GENUINE_ADDRESS, "LAUNCHER_ICON": ICON},
                     signed=True, signing_settings=list(SIGNING), **changes)


def names_of(record):
    return (record.settings.get("LAUNCHER_OUTPUT_NAME", OUTPUT_NAME),
            record.settings.get("LAUNCHER_VERSION", VERSION))


@functools.lru_cache(maxsize=None)
def identities():
    """The certificates the tests sign with, made once: the deployer's
    (RSA, as a signing tool takes it), a stranger's, a look-alike of the
    deployer's name and fingerprint, and a time-stamping authority."""
    deployer = fx.make_identity(fx.name("Launcher Release Test"), key=fx.rsa_key())
    # U+201A for the comma, a zero-width space and a right-to-left mark.
    lookalike = fx.make_identity(x509.Name([
        x509.NameAttribute(NameOID.COMMON_NAME, "Launcher Release Test\u201a\u200b\u200f"),
        x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "SHA-256 " + deployer.sha256[:48])]))
    return {"deployer": deployer, "stranger": fx.make_identity(fx.name("Someone Else")),
            "lookalike": lookalike,
            "tsa": fx.make_identity(fx.name("Test TSA"), usage=ExtendedKeyUsageOID.TIME_STAMPING)}


def unsigned_program(address):
    return fx.program(sections=((b".text", b"\x31\xc0\xc3" * 40), (b".data", address.encode())))


def pack(stage, record, dist, pkcs7=None):
    """DIST: the archives of STAGE's programs, PKCS7 on the Windows one (a
    copy: STAGE stays as built), as make.rebuild packs them."""
    output_name, version = names_of(record)
    packing = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(dist)))
    try:
        shutil.copytree(stage, packing, dirs_exist_ok=True)
        if pkcs7 is not None:
            program = os.path.join(packing, layout.program_entry(output_name, version))
            with open(program, "rb") as file:
                signed = pe.attach_signature(file.read(), pkcs7)
            with open(program, "wb") as file:
                file.write(signed)
        layout.write_archives(packing, output_name, version, record.entry_date, dist)
    finally:
        shutil.rmtree(packing)


def built(record, folder, pkcs7=None):
    """FOLDER: what a rebuild of RECORD keeps (--keep): stage/ with the
    unsigned programs, each of which holds the address it opens,
    resolved.json, and dist/, the release, its Windows program carrying
    PKCS7(program) when PKCS7 is given. Gives dist/."""
    resolved = {"LAUNCHER_DOWNLOAD_ADDRESS": DEFAULT_ADDRESS, "LAUNCHER_OUTPUT_NAME": OUTPUT_NAME,
                "LAUNCHER_VERSION": VERSION}
    resolved.update(record.settings)
    output_name, version = names_of(record)
    stage, dist = os.path.join(folder, "stage"), os.path.join(folder, "dist")
    address = resolved["LAUNCHER_DOWNLOAD_ADDRESS"]
    for package, name, data in (
            (layout.windows_package(output_name, version), output_name + ".exe", unsigned_program(address)),
            (layout.native_package(output_name, version), output_name, b"\x7fELF" + address.encode())):
        os.makedirs(os.path.join(stage, package))
        with open(os.path.join(stage, package, name), "wb") as file:
            file.write(data)
        os.chmod(os.path.join(stage, package, name), 0o755)
        with open(os.path.join(stage, package, "README.txt"), "w", encoding="utf-8") as file:
            file.write("opens %s\n" % address)
    os.makedirs(dist)
    signature = None
    if pkcs7 is not None:
        signature = pkcs7(unsigned_program(address))
    pack(stage, record, dist, signature)
    with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as file:
        file.write(buildinfo.write(record))
    make.write_sums(dist, layout.release_files(output_name, version))
    with open(os.path.join(folder, "resolved.json"), "w", encoding="utf-8") as file:
        json.dump(resolved, file)
    return dist


def published(dist, record=None, more=()):
    """DIST with its BUILDINFO replaced by RECORD's, and SHA256SUMS made
    anew, listing MORE besides, as an attacker would publish it."""
    names = [name for name in sorted(os.listdir(dist)) if name.endswith((".zip", ".tar.gz"))]
    if record is not None:
        with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as file:
            file.write(buildinfo.write(record))
    make.write_sums(dist, sorted(names, key=lambda n: not n.endswith(".zip")) + ["BUILDINFO"] + list(more))
    return dist


def sign_sums(dist, identity):
    """DIST's SHA256SUMS.p7s: its SHA256SUMS signed by IDENTITY, as
    release.sh signs it."""
    with open(os.path.join(dist, layout.SUMS), "rb") as file:
        sums = file.read()
    with open(os.path.join(dist, layout.SUMS_SIGNATURE), "wb") as file:
        file.write(fx.detached(sums, identity))


# --- An attacker's changes -------------------------------------------------------


def read(dist, name):
    with open(os.path.join(dist, name), "rb") as file:
        return file.read()


def write(dist, name, data):
    with open(os.path.join(dist, name), "wb") as file:
        file.write(data)


def put_program(dist, data):
    """The release's ZIP packed anew by the release's layout with DATA for
    its Windows program: only the program differs."""
    stage = tempfile.mkdtemp(dir=dist)
    try:
        with zipfile.ZipFile(os.path.join(dist, ZIP)) as archive:
            for info in archive.infolist():
                path = os.path.join(stage, info.filename)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as file:
                    file.write(data if info.filename == PROGRAM else archive.read(info))
                os.chmod(path, (info.external_attr >> 16) & 0o777)
        layout.write_zip(stage, WINDOWS, os.path.join(dist, ZIP), ENTRY_DATE)
    finally:
        shutil.rmtree(stage)


def zip_entry_added(dist, name, data, mode):
    with zipfile.ZipFile(os.path.join(dist, ZIP), "a") as archive:
        entry = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
        entry.create_system, entry.external_attr = 3, mode << 16
        archive.writestr(entry, data)


def zip_of_a_million_entries(dist):
    """The ZIP's central directory a million records of one entry named
    "a" (47 MB), its end record saying one."""
    data = read(dist, ZIP)
    end = data.rindex(b"PK\x05\x06")
    _, _, _, _, _, _, offset, _ = struct.unpack("<4s4H2LH", data[end:end + 22])
    record = bytearray(data[offset:offset + 46]) + b"a"
    record[28:30] = struct.pack("<H", 1)
    directory = bytes(record) * 1000000
    write(dist, ZIP, data[:offset] + directory
          + struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 1, 1, len(directory), offset, 0))


def gzip_of(pieces):
    """One gzip member, as the release writes it (no name, no time), of the
    concatenated PIECES: bytes, or (count, block) for COUNT times BLOCK,
    compressed once and its deflate output repeated, so that a GiB of zeros
    costs no more than a MiB of them."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    out, crc, size = [b"\x1f\x8b\x08\x00\0\0\0\0\x02\xff"], 0, 0
    for piece in pieces:
        count, block = piece if isinstance(piece, tuple) else (1, piece)
        compressed = deflate.compress(block) + deflate.flush(zlib.Z_FULL_FLUSH)
        if count > 1:
            # After a full flush the compressor starts afresh: the same
            # block gives the same bytes.
            again = deflate.compress(block) + deflate.flush(zlib.Z_FULL_FLUSH)
            assert again == compressed
            out.append(compressed + again * (count - 1))
        else:
            out.append(compressed)
        for _ in range(count):
            crc = zlib.crc32(block, crc)
        size += count * len(block)
    out.append(deflate.flush())
    out.append(struct.pack("<II", crc, size & 0xFFFFFFFF))
    return b"".join(out)


def tar_members(dist):
    """(TarInfo, bytes or None) of the release's tar.gz."""
    with tarfile.open(os.path.join(dist, TAR)) as source:
        return [(m, source.extractfile(m).read() if m.isreg() else None) for m in source.getmembers()]


def tar_bytes(members, format=tarfile.GNU_FORMAT):
    """The tar of MEMBERS ((TarInfo, bytes or None)) without its end."""
    out = b""
    for member, data in members:
        out += member.tobuf(format)
        if data:
            out += data + bytes(-len(data) % 512)
    return out


def tar_ended(size):
    """The end-of-archive marker and the padding tarfile writes after SIZE
    bytes of entries."""
    return bytes(1024 + -(size + 1024) % tarfile.RECORDSIZE)


def tar_rewritten(dist, *pieces):
    """The release's tar.gz written anew: its entries, then PIECES (see
    gzip_of), then the end-of-archive marker."""
    head = tar_bytes(tar_members(dist))
    size = len(head) + sum(len(p) if isinstance(p, bytes) else p[0] * len(p[1]) for p in pieces)
    write(dist, TAR, gzip_of([head, *pieces, tar_ended(size)]))


def header(entry):
    return entry.tobuf(tarfile.GNU_FORMAT)


def tar_with_link(dist):
    entry = tarfile.TarInfo(NATIVE + "/link")
    entry.type, entry.linkname = tarfile.SYMTYPE, "/etc/passwd"
    tar_rewritten(dist, header(entry))


def tar_with_a_gib_of_zeros(dist):
    """An entry of 1 GiB of zeros, all of it there: 1 MB of gzip."""
    entry = tarfile.TarInfo(NATIVE + "/zeros")
    entry.size = 1 << 30
    tar_rewritten(dist, header(entry), (1024, bytes(1 << 20)))


def tar_with_a_long_name(dist):
    """A GNU long-name record of 60 MB before an empty file: 58 KB of
    gzip."""
    name = (NATIVE + "/" + "A" * (60 * 1000 * 1000)).encode() + b"\0"
    longlink = tarfile.TarInfo("././@LongLink")
    longlink.type, longlink.size = tarfile.GNUTYPE_LONGNAME, len(name)
    tar_rewritten(dist, longlink.tobuf(tarfile.GNU_FORMAT) + name + bytes(-len(name) % 512)
                  + header(tarfile.TarInfo(NATIVE + "/short")))


def tar_with_a_sparse_map(dist):
    """A PAX header whose GNU sparse map holds a million pairs (4 MB)."""
    records = b""
    for key, value in (("GNU.sparse.major", "0"), ("GNU.sparse.minor", "1"),
                       ("GNU.sparse.name", NATIVE + "/sparse"), ("GNU.sparse.realsize", "1"),
                       ("GNU.sparse.numblocks", "1000000"), ("GNU.sparse.map", ",".join(["0,1"] * 1000000))):
        body = " %s=%s\n" % (key, value)
        size = len(body) + 1
        size = len(str(size + len(str(size)))) + len(body)
        records += ("%d%s" % (size, body)).encode()
    pax = tarfile.TarInfo("PaxHeaders/sparse")
    pax.type, pax.size = tarfile.XHDTYPE, len(records)
    # After the release's own entries, as GNU tar writes them, so that the
    # sparse map is what the reader meets.
    tar_rewritten(dist, pax.tobuf(tarfile.PAX_FORMAT) + records + bytes(-len(records) % 512)
                  + header(tarfile.TarInfo(NATIVE + "/sparse")))


def signing_tool():
    return os.environ.get("LAUNCHER_OSSLSIGNCODE") or shutil.which("osslsigncode")


def tool_has_test_time_stamps():
    usage = subprocess.run([signing_tool(), "--help"], capture_output=True, check=False)
    return b"-TSA-time" in usage.stdout + usage.stderr


def tool_signed(unsigned, folder, *signings):
    """UNSIGNED signed by the signing tool, once for each of SIGNINGS
    (identity name, options, "{folder}" in them the folder that holds each
    identity's NAME.pem and NAME.key), in order; its files in a new folder
    under FOLDER."""
    folder = tempfile.mkdtemp(dir=folder)
    for who, identity in identities().items():
        with open(os.path.join(folder, who + ".pem"), "wb") as file:
            file.write(identity.certificate.public_bytes(serialization.Encoding.PEM))
        with open(os.path.join(folder, who + ".key"), "wb") as file:
            file.write(identity.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                  serialization.NoEncryption()))
    current = os.path.join(folder, "tool-0.exe")
    with open(current, "wb") as file:
        file.write(unsigned)
    for number, (who, options) in enumerate(signings, 1):
        out = os.path.join(folder, "tool-%d.exe" % number)
        subprocess.run([signing_tool(), "sign", "-certs", os.path.join(folder, who + ".pem"),
                        "-key", os.path.join(folder, who + ".key"), "-h", "sha256",
                        *[option.replace("{folder}", folder) for option in options],
                        "-in", current, "-out", out], check=True, capture_output=True)
        current = out
    with open(current, "rb") as file:
        return file.read()
