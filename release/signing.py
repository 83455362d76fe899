"""Signing the Windows program, and proving the signature before the signed
program takes the place of the unsigned one.

The program is signed by osslsigncode (a key file, a PKCS#12 file, or a
key on a token through its PKCS#11 module) or by the deployer's own
command. Whoever signed, the signed copy must then show, read from its
structure by the signature module:
  - that without its signature it is the unsigned program, byte for byte,
    and that its PE checksum is the one its bytes give;
  - that its one signature is whole and over this program: the digest
    matches, and the signer's signature over its attributes verifies with
    the certificate's key, which is the named certificate's;
  - when time-stamping servers were named, a time stamp that verifies over
    that signature.
Whether the certificate chains to a root this machine trusts is said, in
one line, and never refused: Windows decides that, with its own roots.
Otherwise the program is removed, so that no unsigned program is left
where a signed one is expected, and one line says why. The signed bytes
are read once, checked, and written by this to a new file that takes the
program's place: a process a signer leaves behind cannot change them.

The PIN or password comes from the environment variable
LAUNCHER_SIGN_PASSWORD (taken out of this process's environment before any
program starts) or from the password file, and reaches osslsigncode through
a pipe or that file, a signing command on its standard input: never as an
argument, never in their environment.
"""

import os
import re
import shlex
import shutil
import ssl
import subprocess
from dataclasses import dataclass, field, replace

from . import scratch, tools, trust
from .settings import PASSWORD
from .untrusted import pe, signature
from .untrusted.escape import escaped, quoted
from .tools import last_lines


# How long osslsigncode may take to sign with one time-stamping server's
# time stamp before the next server is tried: it waits for ever on a
# server that takes the request and stays silent.
TIME_STAMP_BOUND = 60
# The names of a signing's work folder and of the signed file that takes
# the program's place, beside the program (scratch.py holds and sweeps them).
WORK_PREFIX = ".signing."
SIGNED_PREFIX = ".signed."


class SigningError(Exception):
    """Signing cannot be done, or failed: the message says why."""


def take_password():
    """The password from the environment, which no program started after
    this sees any more; None when it is not set or empty."""
    return os.environ.pop(PASSWORD, None) or None


def is_uri(value):
    return value.startswith("pkcs11:")


@dataclass
class Signer:
    """How to sign, as the LAUNCHER_SIGN_ settings say. Empty is unset."""
    cert: str = ""
    key: str = ""
    module: str = ""
    chain: str = ""
    password_file: str = ""
    timestamp_urls: list = field(default_factory=list)
    command: str = ""
    osslsigncode: str = ""
    description: str = ""

    @classmethod
    def from_settings(cls, values, description=""):
        """The Signer the LAUNCHER_SIGN_ settings VALUES (name -> value) give."""
        return cls(cert=values.get("LAUNCHER_SIGN_CERT", ""),
                   key=values.get("LAUNCHER_SIGN_KEY", ""),
                   module=values.get("LAUNCHER_SIGN_PKCS11_MODULE", ""),
                   chain=values.get("LAUNCHER_SIGN_CHAIN", ""),
                   password_file=values.get("LAUNCHER_SIGN_PASSWORD_FILE", ""),
                   timestamp_urls=values.get("LAUNCHER_SIGN_TIMESTAMP_URL", "").split(),
                   command=values.get("LAUNCHER_SIGN_COMMAND", ""),
                   osslsigncode=values.get("LAUNCHER_OSSLSIGNCODE", ""),
                   description=description)

    @property
    def signs(self):
        return bool(self.cert or self.command)

    def refusal(self):
        """Why these settings cannot sign, before anything is built; None
        when they can."""
        if self.command:
            for name, value in (("LAUNCHER_SIGN_CERT", self.cert), ("LAUNCHER_SIGN_KEY", self.key),
                                ("LAUNCHER_SIGN_PKCS11_MODULE", self.module),
                                ("LAUNCHER_SIGN_CHAIN", self.chain),
                                ("LAUNCHER_SIGN_TIMESTAMP_URL", " ".join(self.timestamp_urls))):
                if value:
                    return ("%s is set with LAUNCHER_SIGN_COMMAND, which signs (and time-stamps) "
                            "on its own: give one or the other" % name)
            if "%1" not in self.command:
                return ("LAUNCHER_SIGN_COMMAND names no program to sign: put %%1 where the command "
                        "takes the file it signs in place (%s)" % quoted(self.command))
            try:
                words = shlex.split(self.command)
            except ValueError as error:
                return "the signing command cannot be split into words (%s): %s" % (
                    error, quoted(self.command))
            if not words:
                return "the signing command is empty"
        elif not self.cert:
            for name, value in (("LAUNCHER_SIGN_KEY", self.key),
                                ("LAUNCHER_SIGN_PKCS11_MODULE", self.module),
                                ("LAUNCHER_SIGN_CHAIN", self.chain),
                                ("LAUNCHER_SIGN_PASSWORD_FILE", self.password_file),
                                ("LAUNCHER_SIGN_TIMESTAMP_URL", " ".join(self.timestamp_urls))):
                if value:
                    return ("%s is set but LAUNCHER_SIGN_CERT is not: name the certificate to "
                            "sign with" % name)
            return None
        else:
            for name, value in (("LAUNCHER_SIGN_CERT", self.cert), ("LAUNCHER_SIGN_KEY", self.key),
                                ("LAUNCHER_SIGN_CHAIN", self.chain)):
                if value and not is_uri(value) and not os.path.isfile(value):
                    return "%s: the file %s does not exist" % (name, quoted(value))
            if is_uri(self.cert) and not is_uri(self.key):
                return ("LAUNCHER_SIGN_CERT is a pkcs11: URI, so the key is on the token too: "
                        "name it in LAUNCHER_SIGN_KEY with its pkcs11: URI")
            if is_uri(self.key) and not self.module:
                return ("LAUNCHER_SIGN_KEY is a pkcs11: URI: name the token's PKCS#11 module in "
                        "LAUNCHER_SIGN_PKCS11_MODULE")
            if self.module and not is_uri(self.key):
                return ("LAUNCHER_SIGN_PKCS11_MODULE is set but LAUNCHER_SIGN_KEY is not a pkcs11: "
                        "URI: name the key on the token")
            if "/" in self.module and not os.path.exists(self.module):
                return "LAUNCHER_SIGN_PKCS11_MODULE: the file %s does not exist" % quoted(self.module)
            if not self.key and _is_pem(self.cert):
                return ("LAUNCHER_SIGN_CERT %s is a PEM file: name its private key in "
                        "LAUNCHER_SIGN_KEY, or give a PKCS#12 file (certificate and key) alone"
                        % quoted(self.cert))
        if self.password_file and not os.path.isfile(self.password_file):
            return "LAUNCHER_SIGN_PASSWORD_FILE: the file %s does not exist" % quoted(self.password_file)
        if not self.command and not self.tool():
            return ("signing is set but osslsigncode was not found: install Debian's osslsigncode "
                    "package, or name the program in LAUNCHER_OSSLSIGNCODE")
        return None

    def tool(self):
        found = shutil.which(self.osslsigncode or "osslsigncode")
        return os.path.abspath(found) if found else None

    def with_full_paths(self):
        """These settings, each file they name by its full path: the signers
        run in a work folder of their own, where a relative name would
        name nothing. A pkcs11: URI stays as it is, and so does a module's
        bare name, which the system's loader looks for."""
        def full(value):
            return os.path.abspath(value) if value and not is_uri(value) else value
        return replace(self, cert=full(self.cert), key=full(self.key), chain=full(self.chain),
                                   password_file=full(self.password_file),
                                   module=full(self.module) if "/" in self.module else self.module)

    @property
    def signs_files(self):
        """Whether these settings sign a file besides the program: the key
        is here, in a file or on a token, not behind a signing command."""
        return bool(self.cert) and not self.command

    def files_refusal(self):
        """Why these settings cannot sign a file, before anything is built;
        None when they can, or sign no file."""
        if self.signs_files and not shutil.which("openssl"):
            return ("signing is set, and openssl, which signs SHA256SUMS with the same key, was not "
                    "found: install Debian's openssl package")
        return None


def _is_pem(path):
    try:
        with open(path, "rb") as file:
            return file.read(16).startswith(b"-----BEGIN ")
    except OSError:
        return False


def _run(argv, password, log_path, cwd, by, env=None, timeout=None):
    """Runs a signer (BY, in words) with no terminal (a tool asking for a
    PIN fails at once instead of waiting), the password on its standard
    input when given, under the run's deadline; its status. SigningError
    when it cannot start or the run's deadline came; TimedOut when TIMEOUT,
    when given, came first."""
    with open(log_path, "wb") as log:
        try:
            child = tools.Child(argv, "signing", env=env, cwd=cwd,
                                stdin=subprocess.PIPE if password is not None else None,
                                stdout=log, stderr=subprocess.STDOUT, timeout=timeout)
            child.communicate(password.encode() if password is not None else None)
        except tools.TimedOut as error:
            if error.whole:
                raise SigningError(str(tools.overdue(by))) from None
            raise
        except tools.ToolFailed as error:
            raise SigningError(str(error)) from None
    return child.returncode


def _work_folder(beside):
    """A new folder beside the file BESIDE, held while this signing lives,
    once what signings of this user killed outright left there (their
    folders and signed files) is swept: the install prefix is the
    deployer's own folder, and nothing else would ever remove them."""
    parent = os.path.dirname(os.path.abspath(beside))
    for prefix in (WORK_PREFIX, SIGNED_PREFIX):
        scratch.sweep(parent, prefix)
    return scratch.folder(parent, WORK_PREFIX)


def _remove_work(work):
    """WORK's folder removed: one that cannot be removed now is swept by
    the next signing beside it."""
    try:
        work.remove()
    except OSError:
        pass


def _log(path):
    with open(path, "rb") as file:
        return file.read().decode("utf-8", "surrogateescape")


# What a module that finds no token, or does not start, may lack.
_OWN_CONFIGURATION = ("a module's own configuration, such as SoftHSM2's SOFTHSM2_CONF, must be in the "
                      "environment signing runs in")


def _osslsigncode_cause(signer, log, password_given):
    """What osslsigncode's output says went wrong, in words for the causes
    a deployer meets; else its own last lines."""
    if "PIN incorrect" in log:
        return ("the token refused the PIN (PIN incorrect): give the token's PIN in "
                "%s or the password file" % PASSWORD)
    if "PIN locked" in log:
        return "the token's PIN is locked (PIN locked): unlock it with the token's own tools"
    if "No matching initialized token was found" in log:
        uris = quoted(signer.key) + ((" or " + quoted(signer.cert)) if is_uri(signer.cert) else "")
        return ("no token matches the URI %s: is the token plugged in, and is the URI its own? The module "
                "%s was asked; %s lists the tokens it finds (%s)"
                % (uris, quoted(signer.module), escaped("pkcs11-tool --module %s -L" % shlex.quote(signer.module)),
                   _OWN_CONFIGURATION))
    lines = log.splitlines()
    for number, line in enumerate(lines):
        if line.startswith("Unable to load module"):
            # A module that loads but refuses to start says why in
            # OpenSSL's error stack: PID:error:CODE:PKCS#11 module:FUNCTION:REASON:...
            refused = [fields[5] for fields in (stacked.split(":") for stacked in lines)
                       if len(fields) > 5 and fields[1] == "error" and fields[3] == "PKCS#11 module"]
            if refused:
                return "the PKCS#11 module %s loads but does not start (%s): %s" % (
                    quoted(signer.module), escaped(refused[0]), _OWN_CONFIGURATION)
            said = lines[number - 1] if number else line
            return "the PKCS#11 module %s does not load: %s" % (quoted(signer.module), escaped(said))
    if "key values mismatch" in log or "Failed to checking the consistency" in log:
        return "the certificate %s is not that of the key %s" % (quoted(signer.cert), quoted(signer.key))
    if not password_given and ("No PIN code was entered" in log or "Login failed" in log):
        return "the token needs its PIN: set %s or LAUNCHER_SIGN_PASSWORD_FILE" % PASSWORD
    cause = "osslsigncode failed while signing, saying: " + (_own_words(log) or "nothing")
    if not password_given:
        cause += " (no password was given: set %s or LAUNCHER_SIGN_PASSWORD_FILE)" % PASSWORD
    return cause


def _own_words(log):
    """A tool's own last lines in LOG, without OpenSSL's error stack
    (PID:error:CODE:LIBRARY:FUNCTION:REASON:FILE:LINE:...), whose first
    reason is added."""
    lines = log.splitlines()
    stack = [line for line in lines if re.match(r"[0-9A-F]+:error:", line)]
    own = [line.replace("Enter PEM pass phrase:", "") for line in lines
           if line not in stack and line.strip() != "Failed"]
    said = last_lines("\n".join(own))
    reason = stack[0].split(":")[5] if stack and len(stack[0].split(":")) > 5 else ""
    if reason:
        said = "%s (%s)" % (said, escaped(reason)) if said else escaped(reason)
    return said


def _time_stamp_failed(log):
    """Whether osslsigncode's output LOG says that it signed but got no time
    stamp."""
    return "RFC 3161 timestamping failed" in log or "Timestamping failed" in log


def _time_stamp_failure(log, url):
    """Why the time-stamping server URL failed, in a few words, from
    osslsigncode's output LOG: the system's reason for a connection that
    failed or the server's HTTP answer, from OpenSSL's error stack
    (osslsigncode 2.9 and later), else from osslsigncode's own lines (2.5
    uses curl)."""
    lines = log.splitlines()
    for line in lines:
        # PID:error:CODE:LIBRARY:FUNCTION:REASON:FILE:LINE:DATA
        fields = line.split(":", 8)
        if re.match(r"[0-9A-F]+:error:", line) and len(fields) > 5:
            if fields[3] == "system library":
                return escaped(fields[5])
            if fields[3] == "HTTP routines" and len(fields) > 8:
                return escaped(fields[8])
    for line in lines:
        status = re.search(r"HTTP status [0-9]+", line)
        if status:
            return status.group(0)
        for prefix in ("CURL failure: ", "HTTP failure: "):
            if line.startswith(prefix):
                said = line[len(prefix):]
                return escaped(said[:-len(url) - 1] if said.endswith(" " + url) else said)
    return "no time stamp"


def _named_certificate(signer, password):
    """The SHA-256 of the certificate the settings name, when it is a file
    this can read; None for one on a token."""
    if not signer.cert or is_uri(signer.cert):
        return None
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.serialization import pkcs12

    with open(signer.cert, "rb") as file:
        data = file.read()
    try:
        if _is_pem(signer.cert):
            certificate = x509.load_pem_x509_certificate(data)
        else:
            _, certificate, _ = pkcs12.load_key_and_certificates(
                data, password.encode() if password else None)
    except (ValueError, TypeError):
        return None
    if certificate is None:
        return None
    return certificate.fingerprint(hashes.SHA256()).hex()


def _password_from_file(signer):
    """The first line of the password file SIGNER names, or None."""
    if not signer.password_file:
        return None
    try:
        with open(signer.password_file, "rb") as file:
            first = file.readline().decode("utf-8", "surrogateescape")
    except OSError as error:
        raise SigningError("cannot read the password file %s: %s"
                           % (quoted(signer.password_file), error.strerror)) from None
    return first.rstrip("\n").rstrip("\r")


def sign(program, signer, password=None):
    """Signs PROGRAM in place as SIGNER says, and proves the signature; the
    finding about its chain, in one line. On any failure PROGRAM is removed
    and SigningError says why; when the signing is stopped (Ctrl-C, TERM)
    PROGRAM is removed too."""
    if not os.path.isfile(program):
        raise SigningError("could not sign %s: no such file" % quoted(program))
    try:
        return _sign(program, signer, password)
    except SigningError as error:
        cause = str(error)
    except BaseException:
        _remove(program)
        raise
    _remove(program)
    raise SigningError("could not sign %s, so it was removed: %s" % (quoted(program), cause))


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


def _after(failures):
    """The time-stamping servers that failed, each with why, for the line
    that follows them."""
    return "; ".join("%s failed: %s" % (escaped(url), why) for url, why in failures)


def _sign(program, signer, password):
    """sign(), but for the program's removal: SigningError gives the cause."""
    refusal = signer.refusal()
    if refusal:
        raise SigningError(refusal)
    signer = signer.with_full_paths()
    password_from_file = _password_from_file(signer) if password is None else None

    with open(program, "rb") as file:
        unsigned = file.read()
    stamp_failures = []  # (server, why), for each time-stamping server that failed
    try:
        work = _work_folder(program)
    except OSError as error:
        raise SigningError("cannot make a temporary folder beside it: %s" % error.strerror) from None
    try:
        # The signers get copies of the bytes read, and what is packed is
        # written here from the bytes checked: a process a signer leaves
        # behind may still write to any file it was given.
        signed_path = os.path.join(work.path, "signed.exe")
        unsigned_path = os.path.join(work.path, "unsigned.exe")
        log_path = os.path.join(work.path, "log")
        if signer.command:
            words = [word.replace("%1", signed_path) for word in shlex.split(signer.command)]
            by = "the signing command %s" % escaped(words[0])
            _write_new(signed_path, unsigned)
            # The command gets the password's line alone, as osslsigncode does.
            given = password if password is not None else password_from_file
            status = _run(words, given, log_path, work.path, by)
            if status != 0:
                said = last_lines(_log(log_path))
                raise SigningError("%s failed with status %d%s" % (by, status, (": " + said) if said else ""))
            if not os.path.isfile(signed_path) or os.path.getsize(signed_path) == 0:
                raise SigningError("%s left no file to sign" % by)
        else:
            by = "osslsigncode"
            _write_new(unsigned_path, unsigned)
            if is_uri(signer.key):
                credentials = ["-pkcs11module", signer.module, "-key", signer.key]
                credentials += (["-pkcs11cert", signer.cert] if is_uri(signer.cert)
                                else ["-certs", signer.cert])
            elif signer.key:
                credentials = ["-certs", signer.cert, "-key", signer.key]
            else:
                credentials = ["-pkcs12", signer.cert]
            # Options every osslsigncode Debian ships takes (2.5 and later).
            options = ["-h", "sha256"]
            if signer.chain:
                options += ["-ac", signer.chain]
            if signer.description:
                options += ["-n", signer.description]
            if password is not None:
                readpass = ["-readpass", "/dev/stdin"]
            elif signer.password_file:
                readpass = ["-readpass", signer.password_file]
            else:
                readpass = []
            # One time-stamping server at a time, so that a server that
            # fails is known and named: osslsigncode 2.5 passes over it in
            # silence. Each has a bound of its own, as osslsigncode waits
            # for ever on a server that takes the request and stays silent.
            for url in signer.timestamp_urls or [None]:
                argv = [signer.tool(), "sign"] + credentials + readpass + options + (
                    ["-ts", url] if url else []) + ["-in", unsigned_path, "-out", signed_path]
                if os.path.lexists(signed_path):
                    os.remove(signed_path)
                asking = ("osslsigncode, signing with a time stamp of %s," % escaped(url) if url
                          else "osslsigncode")
                try:
                    status = _run(argv, password, log_path, work.path, asking,
                                  timeout=TIME_STAMP_BOUND if url else None)
                except tools.TimedOut:
                    stamp_failures.append((url, "no answer within %d s" % TIME_STAMP_BOUND))
                    continue
                except SigningError as error:
                    raise SigningError("%s%s" % (error, ("; before it, " + _after(stamp_failures))
                                                 if stamp_failures else "")) from None
                if status == 0 and os.path.isfile(signed_path) and os.path.getsize(signed_path) > 0:
                    break
                said = _log(log_path)
                if url and _time_stamp_failed(said):
                    stamp_failures.append((url, _time_stamp_failure(said, url)))
                    continue
                cause = _osslsigncode_cause(signer, said,
                                            password is not None or bool(signer.password_file))
                raise SigningError(cause if cause.startswith("osslsigncode failed")
                                   else "osslsigncode: " + cause)
            else:
                raise SigningError("osslsigncode: no time-stamping server gave a time stamp (tried %s): %s" % (
                    escaped(" ".join(signer.timestamp_urls)),
                    "; ".join("%s: %s" % (escaped(url), why) for url, why in stamp_failures)))

        with open(signed_path, "rb") as file:
            signed = file.read()
        finding = check(signed, unsigned, by, signer, password if password is not None else password_from_file)
        if isinstance(finding, Exception):
            raise finding
        if stamp_failures:
            stamped_by = signer.timestamp_urls[len(stamp_failures)]
            finding += ", from %s, after %s" % (escaped(stamped_by), _after(stamp_failures))
        try:
            _replace_with(program, signed)
        except OSError as error:
            raise SigningError("cannot write the signed program in its place: %s" % error.strerror) from None
        return finding
    finally:
        _remove_work(work)


def _write_new(path, data):
    """PATH, a file this makes, holding DATA."""
    with open(path, "xb") as file:
        file.write(data)


def _replace_with(path, data):
    """PATH replaced by a new file holding DATA, with PATH's mode: no
    descriptor anything else holds is one of the new file's. The new file
    is held until it has taken PATH's place, so that a signing killed
    before that leaves it to the next one's sweep."""
    mode = os.stat(path).st_mode & 0o7777
    held, file = scratch.file(os.path.dirname(os.path.abspath(path)), SIGNED_PREFIX)
    try:
        with file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(held.path, mode)
        os.replace(held.path, path)
    except OSError:
        _remove(held.path)
        raise
    finally:
        held.close()


def check(signed, unsigned, by, signer, password):
    """The one-line finding on SIGNED, made from UNSIGNED by BY; or the
    reason, as an exception object, that it is not a sound signature of
    that program by the certificate SIGNER names."""
    if signed == unsigned:
        return SigningError("%s exited 0 but signed nothing" % by)
    try:
        stripped = pe.remove_signature(signed)
    except pe.PEError as error:
        return SigningError("%s left no signature that can be read: %s" % (by, error))
    if stripped != unsigned:
        return SigningError("%s changed more than the signature: without its signature the "
                            "program differs from the unsigned one" % by)
    try:
        found = signature.read(signed)
    except signature.Unsigned:
        return SigningError("%s left no signature that can be read" % by)
    except signature.SignatureError as error:
        return SigningError("the signature made by %s is not sound: %s" % (by, error))
    named = _named_certificate(signer, password)
    if named is not None and named != found.signer_sha256:
        return SigningError("the signature made by %s names another certificate (SHA-256 %s) than %s "
                            "(SHA-256 %s)" % (by, found.signer_sha256, quoted(signer.cert), named))
    if signer.timestamp_urls and found.timestamp is None:
        return SigningError("the signature made by %s carries no time stamp, although time-stamping "
                            "servers were named" % by)
    # Taking the signature off sets the checksum anew: the signed one's own
    # is checked here.
    wrong = pe.checksum_error(signed)
    if wrong:
        return SigningError("the program %s signed is refused: %s" % (by, wrong))
    _, roots = trust.system_roots()
    _, chain = signature.chain_finding(found, roots)
    stamp = found.timestamp.strftime("%Y-%m-%d %H:%M:%S UTC") if found.timestamp else "none"
    return "signed by SHA-256 %s, %s; %s; time stamp: %s" % (
        found.signer_sha256, escaped(found.subject_text, ascii_only=True), chain, stamp)


def sign_file(path, program, signer, password=None):
    """PATH.p7s: a detached CMS signature (DER) of the file PATH, made by
    openssl with the key SIGNER names and the certificate, with its chain,
    that signed PROGRAM (just signed with that key): whatever holds the
    certificate (a file, a PKCS#12 file, a token), the program's signer is
    the file's. Read back and proved to be that signer's signature of
    PATH's bytes before it is put beside PATH. Gives its path; on any
    failure SigningError says why, and no signature is left."""
    target = path + ".p7s"
    signer = signer.with_full_paths()

    def fail(cause):
        raise SigningError("could not sign %s: %s" % (quoted(path), cause))

    with open(program, "rb") as file:
        try:
            program_signature = signature.read(file.read())
        except signature.SignatureError as error:
            fail("the program %s carries no signature to sign it with: %s" % (quoted(program), error))
    with open(path, "rb") as file:
        content = file.read()
    given = password if password is not None else _password_from_file(signer)
    held = _work_folder(path)
    try:
        work = held.path
        chain = signature.signer_chain(program_signature)
        certificate, more = os.path.join(work, "signer.pem"), os.path.join(work, "chain.pem")
        for file_path, ders in ((certificate, chain[:1]), (more, chain[1:])):
            with open(file_path, "wb") as file:
                file.write("".join(ssl.DER_cert_to_PEM_cert(der) for der in ders).encode("ascii"))
        made, log_path = os.path.join(work, "signature.p7s"), os.path.join(work, "log")
        argv = [shutil.which("openssl") or "openssl", "cms", "-sign", "-binary", "-md", "sha256",
                "-nosmimecap", "-in", path, "-signer", certificate, "-outform", "DER", "-out", made]
        if chain[1:]:
            argv += ["-certfile", more]
        environment = None
        if is_uri(signer.key):
            # The token's module reaches OpenSSL's PKCS#11 engine by the
            # variable it reads; the PIN comes on standard input.
            argv += ["-engine", "pkcs11", "-keyform", "engine", "-inkey", signer.key]
            environment = dict(os.environ, PKCS11_MODULE_PATH=signer.module)
        else:
            argv += ["-inkey", signer.key or signer.cert]
        if given is not None:
            argv += ["-passin", "stdin"]
        try:
            status = _run(argv, given, log_path, work, "openssl", env=environment)
        except SigningError as error:
            fail(str(error))
        if status != 0 or not os.path.isfile(made):
            fail("openssl %s, saying: %s" % (tools.ended(status), _own_words(_log(log_path)) or "nothing"))
        with open(made, "rb") as file:
            data = file.read()
        try:
            found = signature.read_detached(data, content)
        except signature.SignatureError as error:
            fail("the signature openssl made is not sound: %s" % error)
        if found.signer_sha256 != program_signature.signer_sha256:
            fail("openssl signed with another certificate (SHA-256 %s) than the program's (SHA-256 %s)"
                 % (found.signer_sha256, program_signature.signer_sha256))
        os.replace(made, target)
    finally:
        _remove_work(held)
    return target
