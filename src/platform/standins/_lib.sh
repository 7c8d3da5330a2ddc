# Shared by the stand-ins (sourced). See README.md. Each stand-in finds this file from its own
# path without starting dirname: every program a stand-in starts adds to each call of it (about
# 10 ms here), so they start as few as they can.

# Appends one line to $KVO_STANDIN_LOG: the tool's name and its arguments, tab-separated.
standin_log() {
    [ -n "${KVO_STANDIN_LOG:-}" ] || return 0
    _line=$1
    shift
    for _arg in "$@"; do
        _line="$_line	$_arg"
    done
    printf '%s\n' "$_line" >>"$KVO_STANDIN_LOG"
}

# Writes "[desktop] TEXT" to $KVO_STANDIN_HANDOFFS when that exists: what was handed to the
# desktop, shown where a user can see it. Control characters are shown as "?", so that it stays one
# line. A FIFO (scripts/app's, whose run copies it to its output) is opened for reading and writing,
# which never waits for a reader: with none, the line is dropped. Anything else is appended to.
standin_handoff() {
    [ -n "${KVO_STANDIN_HANDOFFS:-}" ] && [ -e "$KVO_STANDIN_HANDOFFS" ] || return 0
    _line="[desktop] $(printf '%s' "$1" | tr '\000-\037\177' '?')"
    if [ -p "$KVO_STANDIN_HANDOFFS" ]; then
        { printf '%s\n' "$_line" 1<>"$KVO_STANDIN_HANDOFFS"; } 2>/dev/null || true
    else
        { printf '%s\n' "$_line" >>"$KVO_STANDIN_HANDOFFS"; } 2>/dev/null || true
    fi
}

# The folder that stands for the macOS "/"; tools that write system folders need it.
standin_root() {
    if [ -z "${KVO_STANDIN_ROOT:-}" ] || [ ! -d "$KVO_STANDIN_ROOT" ]; then
        echo "$1: no stand-in system root (set KVO_STANDIN_ROOT to an existing folder)" >&2
        exit 1
    fi
    printf '%s' "$KVO_STANDIN_ROOT"
}

# Tools that need administrator rights refuse to run outside the osascript administrator step.
standin_require_admin() {
    if [ "${KVO_STANDIN_ADMIN:-}" != 1 ]; then
        echo "$1: Must be run as root to install this package." >&2
        exit 1
    fi
}

# KVO_STANDIN_DENY_USER=1: writes into the system folders fail unless run as administrator.
standin_user_denied() {
    [ "${KVO_STANDIN_DENY_USER:-}" = 1 ] && [ "${KVO_STANDIN_ADMIN:-}" != 1 ]
}

# Sets _parent to the folder that holds PATH, as dirname answers it, without starting dirname.
standin_parent() {
    _parent=$1
    while [ "$_parent" != / ] && [ "${_parent%/}" != "$_parent" ]; do
        _parent=${_parent%/}
    done
    case $_parent in
    /) return 0 ;;
    */*) _parent=${_parent%/*} ;;
    *) _parent=. && return 0 ;;
    esac
    while [ "${_parent%/}" != "$_parent" ]; do
        _parent=${_parent%/}
    done
    [ -n "$_parent" ] || _parent=/
}
