# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The command line of a script that takes "--name VALUE" options. Sourced (bash).
#
#   keldra_parse_args 'ONCE...' 'REPEATED...' "$@"
#
# ONCE and REPEATED name options without their dashes. A ONCE option's value
# goes to opt_NAME (dashes as underscores) and may be given once; a REPEATED
# one's values are appended to the array opt_NAME. -h or --help prints the
# script's header comment (keldra_help) and exits 0; a missing value, a repeated ONCE option or anything
# else is one line on standard error ("PROG: ...", PROG the script's name
# without .sh) and status 2.
# The script's header comment, from its second line to the first that is not a
# comment, without its licence line.
keldra_help() {
    awk 'NR > 1 && !/^#/ { exit } NR > 1 && !/SPDX-License-Identifier/ { sub(/^# ?/, ""); print }' "$0"
}

# For a script with arguments of its own: exits 0 after keldra_help when the
# first argument is -h or --help.
keldra_answer_help() {
    case "${1:-}" in
    -h | --help)
        keldra_help
        exit 0
        ;;
    esac
}

keldra_parse_args() {
    local once=" $1 " repeated=" $2 " prog name var
    shift 2
    prog=$(basename "$0" .sh)
    local -A given=()
    while [ $# -gt 0 ]; do
        case "$1" in
        -h | --help)
            keldra_help
            exit 0
            ;;
        --*)
            name=${1#--} var=opt_${name//-/_}
            if [[ "$once" != *" $name "* && "$repeated" != *" $name "* ]] || [ -z "$name" ]; then
                echo "$prog: unknown argument '$1' (see --help)" >&2
                exit 2
            fi
            if [ $# -lt 2 ]; then
                echo "$prog: $1 needs a value" >&2
                exit 2
            fi
            if [[ "$repeated" == *" $name "* ]]; then
                eval "$var+=(\"\$2\")"
            elif [ -n "${given[$name]:-}" ]; then
                echo "$prog: $1 given twice ('${given[$name]}', then '$2')" >&2
                exit 2
            else
                given[$name]=$2
                printf -v "$var" '%s' "$2"
            fi
            shift 2
            ;;
        *)
            echo "$prog: unknown argument '$1' (see --help)" >&2
            exit 2
            ;;
        esac
    done
}
