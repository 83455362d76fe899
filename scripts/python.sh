# Sourced by the scripts that start the release tools: $python, the
# system's Python 3, which has the distribution's packages (asn1crypto,
# cryptography) where a Python of one's own on PATH may not.
if [ -x /usr/bin/python3 ]; then
    python=/usr/bin/python3
else
    python=$(command -v python3) || {
        echo "python3 is not installed: the release tools are a Python 3 package" >&2
        exit 1
    }
fi
