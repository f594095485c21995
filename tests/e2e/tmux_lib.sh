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

# Polls the pane until it shows the text, for up to 30 s (a loaded machine is slow).
wait_for() {
    local text=$1 i
    for i in $(seq 1 300); do
        if tm capture-pane -p -t "$session" 2>/dev/null | grep -qF -- "$text"; then return 0; fi
        sleep 0.1
    done
    fail "screen never showed: $text"
}

# The machine of the media tests: A: the installer's folder (a floppy), B: a floppy with two
# media (disk1, disk2, labelled DISK1 and DISK2; the first inserted), C: a fixed drive.
# Copies the installer ($1) to $work/install/INSTALL.EXE and writes $work/machine.toml.
two_floppy_machine() {
    mkdir -p "$work/install" "$work/disk1" "$work/disk2" "$work/drive_c"
    cp "$1" "$work/install/INSTALL.EXE"
    cat >"$work/machine.toml" <<TOML
[environment]
COMSPEC = 'C:\\COMMAND.COM'
[drives.A]
kind = "floppy"
path = "install"
[drives.B]
kind = "floppy"
media = ["disk1", "disk2"]
labels = ["DISK1", "DISK2"]
inserted = 1
[drives.C]
kind = "fixed"
path = "drive_c"
TOML
}
