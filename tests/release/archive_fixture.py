"""A small Debian archive of the tests' own, signed by a key of theirs and
served on loopback: what apt checks a source by, and what a source on the
path can change of it. The key stands in for Debian's archive keyring
(archive.KEYRINGS); another key, which nobody trusts, signs the forgeries."""

import datetime
import email.utils
import hashlib
import http.server
import lzma
import os
import subprocess
import tempfile
import threading

# The essential packages, the build's, what they need, an alternative the
# request never chooses (gawk for awk) and a daemon nothing needs.
PACKAGES = [
    ("base-files", "12.4", "amd64", "Essential: yes\nPre-Depends: libc6\nDepends: mawk | awk"),
    ("mawk", "1.3.4", "amd64", "Provides: awk"),
    ("gawk", "5.2.1", "amd64", "Provides: awk"),
    ("libc6", "2.36-9", "amd64", ""),
    ("cmake", "3.25.1-1", "amd64", "Depends: libc6 (>= 2.34), libjsoncpp25, cmake-data"),
    ("cmake-data", "3.25.1-1", "all", ""),
    ("libjsoncpp25", "1.9.5-4", "amd64", ""),
    ("ninja-build", "1.11.1-1", "amd64", ""),
    ("g++", "12.2.0", "amd64", ""),
    ("g++-mingw-w64-x86-64-posix", "12.2.0-14", "amd64", ""),
    ("binutils-mingw-w64-x86-64", "2.40-2", "amd64", ""),
    ("python3", "3.11.2-1", "amd64", "Depends: libc6"),
    ("openssh-server", "9.2p1-2", "amd64", "Depends: libc6"),
]
DATE = datetime.datetime(2026, 12, 13, 8, 15, tzinfo=datetime.timezone.utc)


def packages_index(entries):
    stanzas = []
    for name, version, architecture, more in entries:
        stanzas.append("Package: %s\nVersion: %s\nArchitecture: %s\nPriority: optional\nMaintainer: Test "
                       "<test@example.org>\nFilename: pool/main/%s_%s_%s.deb\nSize: 1000\nSHA256: %s\n"
                       "Description: %s\n%s" % (name, version, architecture, name, version, architecture,
                                                "0" * 64, name, more + "\n" if more else ""))
    return "\n".join(stanzas).encode()


# The indexes stay valid long after they are made, as a current one is.
VALID_FOR = datetime.timedelta(days=3650)


def release_text(suite, indexes, date=DATE, valid_for=VALID_FOR):
    """A Release file of SUITE listing INDEXES (relative path -> bytes)."""
    lines = ["Origin: Debian", "Label: Debian", "Suite: %s" % suite, "Codename: %s" % suite,
             "Date: %s" % email.utils.format_datetime(date, usegmt=True),
             "Valid-Until: %s" % email.utils.format_datetime(date + valid_for, usegmt=True),
             "Architectures: amd64", "Components: main", "SHA256:"]
    for path, data in sorted(indexes.items()):
        lines.append(" %s %d %s" % (hashlib.sha256(data).hexdigest(), len(data), path))
    return ("\n".join(lines) + "\n").encode()


class Keys:
    """Two signing keys in a GnuPG home of their own: the trusted one,
    exported as the keyring, and another."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="archive-keys.")
        self.keyring = os.path.join(self.home, "keyring.gpg")
        for name in ("trusted", "other"):
            self._gpg("--quick-generate-key", "%s <%s@example.org>" % (name, name), "ed25519", "sign", "never")
        with open(self.keyring, "wb") as file:
            file.write(self._gpg("--export", "trusted@example.org"))
        # apt checks signatures as its own user, as it does with the keyring
        # of a system's.
        os.chmod(self.home, 0o755)
        os.chmod(self.keyring, 0o644)

    def _gpg(self, *arguments, data=None):
        return subprocess.run(["gpg", "--batch", "--quiet", "--homedir", self.home, "--passphrase", "",
                               "--pinentry-mode", "loopback"] + list(arguments),
                              input=data, capture_output=True, check=True).stdout

    def clearsign(self, data, key="trusted"):
        return self._gpg("--local-user", "%s@example.org" % key, "--clearsign", data=data)


def suite_files(keys, suite, entries=PACKAGES, date=DATE, signer="trusted", forged=None, valid_for=VALID_FOR):
    """The files of SUITE (path under dists/SUITE -> bytes): its index of
    ENTRIES, and its InRelease signed by SIGNER (None: not signed). FORGED:
    entries served in place of the index that InRelease signs."""
    index = packages_index(entries)
    packed = lzma.compress(index)
    indexes = {"main/binary-amd64/Packages": index, "main/binary-amd64/Packages.xz": packed}
    release = release_text(suite, indexes, date, valid_for)
    files = {"InRelease": keys.clearsign(release, signer) if signer else release}
    if forged is not None:
        index = packages_index(forged)
        packed = lzma.compress(index)
    files["main/binary-amd64/Packages"] = index
    files["main/binary-amd64/Packages.xz"] = packed
    return files


class Server:
    """Serves FILES (URL path -> bytes, or a callable of the handler that
    answers itself) on 127.0.0.1 until closed."""

    def __init__(self):
        self.files = {}
        self.asked = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *_):
                pass

            def do_GET(self):
                outer.asked.append(self.path)
                found = outer.files.get(self.path)
                if callable(found):
                    found(self)
                    return
                if found is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(found)))
                self.end_headers()
                self.wfile.write(found)

        self.stop = threading.Event()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def put(self, prefix, files):
        for path, data in files.items():
            self.files["%s/%s" % (prefix, path)] = data

    def close(self):
        self.stop.set()
        self.server.shutdown()
        self.server.server_close()


def drip(server):
    """An answer that sends a byte a second, for ever."""

    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", "1000000")
        handler.end_headers()
        while not server.stop.wait(1):
            try:
                handler.wfile.write(b"x")
                handler.wfile.flush()
            except OSError:
                return
    return answer


def redirect(location):
    def answer(handler):
        handler.send_response(302)
        handler.send_header("Location", location)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    return answer
