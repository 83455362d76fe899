"""Starts the release tools: python3 -I release/main.py COMMAND ...

    release  ARGS   scripts/release.sh
    verify   ARGS   scripts/verify-release.sh
    sign     ARGS   the install step's signing (cmake --install, cpack)
    rebuild  ARGS   a checker's rebuild of a recorded release, run from the
                    recorded commit's own checkout; with --from, the
                    programs of an earlier rebuild are packed again
    pack     ARGS   the release's archives written from the staged
                    programs, inside the root (its Python and zlib compress)
    arguments release ARGS
                    release.sh's arguments read, before it installs what the
                    tools need: its help, or a wrong one refused
"""

import os
import sys

# Run as a file (python3 -I puts no folder on the path): the package is the
# folder this file is in.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [entry for entry in sys.path if os.path.abspath(entry or ".") != _here]
sys.path.insert(0, os.path.dirname(_here))

from release import cli  # noqa: E402

if __name__ == "__main__":
    sys.exit(cli.main(sys.argv[1:]))
