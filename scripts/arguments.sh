# shellcheck shell=bash
# Sourced by each command in scripts/ before it does anything, so that
# --help never runs it and a word it does not know is never taken for
# something else:
#   . "$(dirname "$0")/arguments.sh"
#   no_arguments "$@"              # a command that takes none
#   answer_help "$@"               # or: --help and -h answered, then the
#   [ ... ] || unknown_argument "$1"   command's own checks
# The help is the comment at the top of the command; its usage, the lines
# from "Usage:" on (those indented under it included), or "Usage: NAME" for
# a command that takes no arguments.
_command_file=$(cd "$(dirname "$0")" && pwd)/${0##*/}
_command_name=scripts/${0##*/}

_command_header() {
    local line
    {
        IFS= read -r line # the #! line
        while IFS= read -r line && [[ $line == "#"* ]]; do
            line=${line#"#"}
            printf '%s\n' "${line# }"
        done
    } <"$_command_file"
}

_command_usage() {
    local line in_usage=
    while IFS= read -r line; do
        if [[ $line == Usage:* ]]; then
            in_usage=1
        elif [ -n "$in_usage" ] && [[ $line != " "* ]]; then
            break
        fi
        [ -z "$in_usage" ] || printf '%s\n' "$line"
    done < <(_command_header)
    [ -n "$in_usage" ] || printf 'Usage: %s\n' "$_command_name"
}

answer_help() {
    local argument
    for argument in "$@"; do
        case $argument in
        -h | --help)
            _command_header | grep -q '^Usage:' || _command_usage
            _command_header
            exit 0
            ;;
        esac
    done
}

unknown_argument() {
    printf '%s: unknown argument %q\n' "$_command_name" "$1" >&2
    _command_usage >&2
    exit 2
}

no_arguments() {
    answer_help "$@"
    [ $# -eq 0 ] || unknown_argument "$1"
}
