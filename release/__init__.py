"""The tools that make, sign and check a release of the launcher, started
as python3 -I release/main.py COMMAND (see main.py).

The module map: one module for each piece of knowledge. "Hostile" says
whether it reads bytes from outside this checkout (a published release, a
mirror, a tool's output): "yes" for the readers of untrusted/, which keep
the contract written in untrusted/__init__.py; "bounded" for a module that
bounds and refuses what it reads itself and hands the rest to untrusted/.

module                   what it does                                  hostile
main.py                  the entry: release, verify, sign, rebuild,    no
                         pack (a check runs a recorded commit's own
                         main.py rebuild, so it stays where it is)
cli.py                   the commands' options and messages; status 0  no
                         on success, 1 on a failure, 2 on wrong usage
                         (a check's: 0 verified, 1 not, 2 cannot)
verify.py                the check: reads the release folder,          bounded
                         SHA256SUMS and BUILDINFO; its policy (the
                         trusted history, the commit floor); rebuilds;
                         compares
verdict.py               what a check says: its words, for a terminal  no
                         and for JSON; the verdict, as text and JSON
make.py                  making a release; a checker's rebuild of one  no
signing.py               signing, and proving the signature            no
trust.py                 the roots this machine trusts                 no
settings.py              the settings: which program each reaches,     no
                         which are recorded, which a check passes on
buildinfo.py             BUILDINFO's schema, written and read (by the  bounded
                         check once verify.py bounded it and refused
                         its control bytes)
layout.py                the release's files and archives: names,      no
                         entries, order, modes, dates, compression
build.py                 the CMake steps, on the host or in a root,    no
                         and the warnings configure gave
root/__init__.py         the Debian root: the suite, the build's       no
                         packages, what fails
root/sources.py          the package sources: a file's, the machine's  no
root/archive.py          a source through apt with a state of its      bounded
                         own: read only once apt checked it against
                         Debian's keyring, then resolved by apt
root/snapshot.py         the snapshot service's run that had an index  bounded
                         (each run's InRelease checked by apt first)
root/cache.py            the roots made, per user; a root read back    bounded
root/maker.py            making a root with mmdebstrap; why a machine  no
                         cannot
root/place.py            a build inside a root, with no network        no
root/policy.py           which root a release is built in and a check  no
                         rebuilds in
sandbox.py               bubblewrap's command lines                    no
toolchain.py             the host's toolchain, for --on-host           no
tools.py                 running a program from a list of words,       no
                         under the run's one deadline
guard.py                 a program's guard: what it starts dies with   no
                         the tools
scratch.py               the folders a run works in, held while it     no
                         lives; what killed runs left, swept
untrusted/archive.py     a release's ZIP and tar.gz, read and compared yes
untrusted/pe.py          the Windows program: headers, digest,         yes
                         certificate table
untrusted/elf.py         which section of the native program holds a   yes
                         byte
untrusted/signature.py   the callers' face; the signer's chain, trust  yes
untrusted/der.py         DER read strictly; names, certificates, keys  yes
untrusted/cms.py         CMS signed data, time stamps; SHA256SUMS.p7s  yes
untrusted/authenticode.py the Windows program's signature              yes
untrusted/difference.py  where a release's file differs from the       yes
                         rebuild
untrusted/escape.py      the one escaper: how outside text is shown    yes
"""

import os

# The checkout these tools belong to: what they build, and whose history a
# check trusts.
CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The entry, relative to a checkout: where a check finds a recorded
# commit's own tools, and a root this commit's.
ENTRY = "release/main.py"
