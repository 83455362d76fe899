"""The release's archives: their names, what they hold, in which order,
with which modes and dates, and how they are compressed. Written here
alone, and the same bytes come out for the same files and date on any
machine whose Python and zlib are the same, whatever the umask or the
clock:

    <name>-<version>-win64.zip              <pkg>/README.txt 0644
                                            <pkg>/<name>.exe 0755
    <name>-<version>-linux-x86_64.tar.gz    <pkg>/           0755
                                            <pkg>/<name>     0755
                                            <pkg>/README.txt 0644

Entries in the byte order of their names; the ZIP holds no folder entry
and no extra field, the tar.gz is GNU tar's format owned by 0/0, and gzip
keeps no name and no time. Every entry is dated the release's entry date.
"""

import gzip
import io
import os
import stat
import tarfile
import time
import zipfile

WINDOWS_SYSTEM = "win64"
NATIVE_SYSTEM = "linux-x86_64"
PROGRAM_MODE = 0o755
TEXT_MODE = 0o644
FOLDER_MODE = 0o755
_ZIP = ".zip"
_TAR = ".tar.gz"
# The earliest date a ZIP holds: 1980-01-01 00:00 UTC.
EARLIEST_DATE = 315532800


def package_name(output_name, version, system):
    """The archive's top folder, which is also its name without extension."""
    return "%s-%s-%s" % (output_name, version, system)


def windows_package(output_name, version):
    return package_name(output_name, version, WINDOWS_SYSTEM)


def native_package(output_name, version):
    return package_name(output_name, version, NATIVE_SYSTEM)


def zip_name(output_name, version):
    return windows_package(output_name, version) + _ZIP


def tar_name(output_name, version):
    return native_package(output_name, version) + _TAR


_ZIP_ENDING = "-%s%s" % (WINDOWS_SYSTEM, _ZIP)
_TAR_ENDING = "-%s%s" % (NATIVE_SYSTEM, _TAR)


def zip_parts(name):
    """(output name, version) of NAME when zip_name gives it, else None."""
    if not name.endswith(_ZIP_ENDING):
        return None
    output_name, _, version = name[:-len(_ZIP_ENDING)].rpartition("-")
    return (output_name, version) if output_name and version else None


def program_entry(output_name, version):
    """The Windows program's entry in the ZIP: the one a signature is on."""
    return "%s/%s.exe" % (windows_package(output_name, version), output_name)


def native_entry(output_name, version):
    """The native program's entry in the tar.gz."""
    return "%s/%s" % (native_package(output_name, version), output_name)


# The record of how the release was built (buildinfo.py); the checksums of
# the other files, and their detached signature (CMS, DER) by the
# program's signer, which a signed release carries.
RECORD = "BUILDINFO"
SUMS = "SHA256SUMS"
SUMS_SIGNATURE = "SHA256SUMS.p7s"


def release_files(output_name, version):
    """The files a release folder holds besides SHA256SUMS (and its
    signature), in the order SHA256SUMS lists them."""
    return [zip_name(output_name, version), tar_name(output_name, version), RECORD]


def could_be_release_file(name):
    """Whether NAME is one a release folder holds, whatever the settings:
    what a new release may replace in it."""
    return name in (RECORD, SUMS, SUMS_SIGNATURE) or name.endswith((_ZIP_ENDING, _TAR_ENDING))


def entry_date(epoch):
    """The date entries get: EPOCH, but never before a ZIP can hold."""
    return max(int(epoch), EARLIEST_DATE)


def _files(stage, package):
    """(entry name, path, mode) of the files under STAGE/PACKAGE, in byte
    order: programs 0755, the rest 0644, whatever their mode on disk."""
    found = []
    top = os.path.join(stage, package)
    for folder, folders, names in os.walk(top):
        folders.sort()
        for name in names:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            if not stat.S_ISREG(status.st_mode):
                raise ValueError("%s is not a plain file" % path)
            entry = os.path.relpath(path, stage).replace(os.sep, "/")
            mode = PROGRAM_MODE if status.st_mode & 0o111 else TEXT_MODE
            found.append((entry, path, mode))
    return sorted(found, key=lambda item: item[0].encode())


def write_zip(stage, package, out, epoch):
    """OUT: the ZIP of STAGE/PACKAGE."""
    date = entry_date(epoch)
    # A ZIP holds local times in steps of two seconds, read here as UTC: an
    # odd second is rounded up.
    date += date % 2
    fields = time.gmtime(date)[:6]
    with open(out, "wb") as raw, zipfile.ZipFile(raw, "w") as archive:
        for entry, path, mode in _files(stage, package):
            info = zipfile.ZipInfo(entry, fields)
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as file:
                archive.writestr(info, file.read(), compress_type=zipfile.ZIP_DEFLATED,
                                 compresslevel=9)


def write_tar_gz(stage, package, out, epoch):
    """OUT: the tar.gz of STAGE/PACKAGE, its folder first."""
    date = entry_date(epoch)

    def info(name, kind, mode, size=0):
        entry = tarfile.TarInfo(name)
        entry.type, entry.mode, entry.size, entry.mtime = kind, mode, size, date
        entry.uid = entry.gid = 0
        entry.uname = entry.gname = ""
        return entry

    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        archive.addfile(info(package, tarfile.DIRTYPE, FOLDER_MODE))
        for entry, path, mode in _files(stage, package):
            with open(path, "rb") as file:
                data = file.read()
            archive.addfile(info(entry, tarfile.REGTYPE, mode, len(data)), io.BytesIO(data))
    with open(out, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as packed:
            packed.write(buffer.getvalue())


def write_archives(stage, output_name, version, epoch, out_dir):
    """Both archives of a release, from STAGE, into OUT_DIR."""
    write_zip(stage, windows_package(output_name, version),
              os.path.join(out_dir, zip_name(output_name, version)), epoch)
    write_tar_gz(stage, native_package(output_name, version),
                 os.path.join(out_dir, tar_name(output_name, version)), epoch)
