# Sourced by the scripts that start the release tools: $python, the
# system's Python 3, which has the distribution's packages (asn1crypto,
# cryptography) where a Python of one's own on PATH may not; empty when
# this machine has none (need_python says so and stops).
if [ -x /usr/bin/python3 ]; then
    python=/usr/bin/python3
else
    python=$(command -v python3) || python=
fi
need_python() {
    [ -n "$python" ] || {
        echo "python3 is not installed: the release tools are a Python 3 package" \
            "(bash scripts/install-deps.sh release installs what they need)" >&2
        exit 1
    }
}
