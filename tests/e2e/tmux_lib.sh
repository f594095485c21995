# Shared set-up of the tests that drive korvanex in a real terminal: a detached tmux server
# of the test's own (socket in a temporary folder, removed on exit), UTF-8, and helpers to
# fail with the screen shown and to wait until the screen shows a text.
# Usage, after `set -euo pipefail`: source "$(dirname "$0")/tmux_lib.sh" NAME
# Skips the test (exit 77) when tmux is missing.

command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed; skipping"; exit 77; }

export LANG=C.UTF-8 LC_ALL=C.UTF-8
work=$(mktemp -d)
session="kvx-${1:?tmux_lib.sh needs a session name}-$$"
socket="$work/tmux.sock"
tm() { tmux -S "$socket" "$@"; }
cleanup() {
    tm kill-server >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "---- screen ----" >&2
    tm capture-pane -p -t "$session" >&2 || true
    exit 1
}

# Polls the pane until it shows the text.
wait_for() {
    local text=$1 i
    for i in $(seq 1 100); do
        if tm capture-pane -p -t "$session" 2>/dev/null | grep -qF -- "$text"; then return 0; fi
        sleep 0.1
    done
    fail "screen never showed: $text"
}
