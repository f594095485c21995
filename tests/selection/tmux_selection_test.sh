#!/usr/bin/env bash
# The drive and directory selection screens with the real installer in a detached tmux
# session: the drive list with a dimmed drive (short of room) and the highlight bar, a
# drive letter moving the bar, the directory screen offering the chosen drive's root, the
# typed path, and the directory made on the drive.
# Usage: tmux_selection_test.sh /path/to/korvanex
set -euo pipefail

korvanex=${1:?usage: tmux_selection_test.sh KORVANEX}
source "$(dirname "$0")/../e2e/tmux_lib.sh" selection

# The SGR codes written directly before a text on the screen.
sgr_re=$'\e''\[([0-9;]*)m$'
style_before() {
    local text=$1 line prefix codes=""
    line=$(tm capture-pane -e -p -t "$session" | grep -F -- "$text" | head -n 1)
    prefix=${line%%"$text"*}
    while [[ $prefix =~ $sgr_re ]]; do
        codes="${BASH_REMATCH[1]};$codes"
        prefix=${prefix%$'\e'"[${BASH_REMATCH[1]}m"}
    done
    echo ";$codes"
}
# Cyan (36) on bright white (107): the popup colours 3F with the nibbles swapped.
highlighted() {
    local codes
    codes=$(style_before "$1")
    [[ $codes == *";36;"* && $codes == *";107;"* ]]
}
# White (37), not bright white, on cyan: the popup colours with bit 3 cleared.
dimmed() {
    local codes
    codes=$(style_before "$1")
    [[ $codes == *";37;"* && $codes != *";97;"* ]]
}

mkdir -p "$work/install" "$work/drive_c" "$work/drive_d" "$work/drive_n"
cp "$korvanex" "$work/install/INSTALL.EXE"
cat >"$work/install/SETUP.INF" <<'INF'
DETERMINEINSTALLATIONDRIVE 2000000
DETERMINEINSTALLATIONDIRECTORY 2000000
SETEXITMESSAGETO "Chosen: [INSTALLATIONDIRECTORY]"
INF
cat >"$work/machine.toml" <<'TOML'
[environment]
COMSPEC = 'C:\COMMAND.COM'

[drives.A]
kind = "floppy"
path = "install"

[drives.C]
kind = "fixed"
path = "drive_c"
free_bytes = 1500000

[drives.D]
kind = "fixed"
path = "drive_d"
free_bytes = 30000000

[drives.N]
kind = "network"
path = "drive_n"
free_bytes = 50000000
TOML
cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
"$work/install/INSTALL.EXE" --machine "$work/machine.toml" SETUP.INF
echo "status=\$?" >"$work/status"
echo "RUN-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

tm -u new-session -d -s "$session" -x 90 -y 30 "env LANG=C.UTF-8 $work/run.sh"

wait_for "a remote fixed drive"
screen=$(tm capture-pane -p -t "$session")
for expect in "SELECT A DRIVE FOR INSTALLATION" "You need 2,000,000 bytes of available space" \
    "│  A:  a removeable drive" "│  C:  a local fixed drive (    1,500,000 bytes available)" \
    "│  D:  a local fixed drive (   30,000,000 bytes available)" \
    "│  N:  a remote fixed drive (   50,000,000 bytes available) │"; do
    grep -qF -- "$expect" <<<"$screen" || fail "drive screen lacks '$expect'"
done
highlighted "  A:  a removeable drive" || fail "A: is not highlighted: $(style_before "  A:  a removeable")"
dimmed "  C:  a local fixed drive" || fail "C: is not dimmed: $(style_before "  C:  a local")"
if dimmed "  D:  a local fixed drive"; then fail "D: is dimmed"; fi

# The letter d moves the bar to D:, Enter takes it.
tm send-keys -t "$session" d
for i in $(seq 1 50); do highlighted "  D:  a local fixed drive" && break; sleep 0.1; done
highlighted "  D:  a local fixed drive" || fail "d did not highlight D:"
tm send-keys -t "$session" Enter

wait_for "PLEASE CHOOSE YOUR INSTALLATION DIRECTORY"
screen=$(tm capture-pane -p -t "$session")
for expect in "ON A FIXED OR REMOVEABLE DRIVE" \
    "You'll need an estimated 2,000,000 bytes of available" "fixed drive space." \
    "Make your choice and press <Enter>." "[D:\\ "; do
    grep -qF -- "$expect" <<<"$screen" || fail "directory screen lacks '$expect'"
done
for gone in "SELECT A DRIVE FOR INSTALLATION" "a removeable drive"; do
    if grep -qF -- "$gone" <<<"$screen"; then fail "'$gone' stayed on the screen"; fi
done

# A blank is refused while typing; the corrected path is made.
tm send-keys -t "$session" -l "MY APP"
tm send-keys -t "$session" Enter
wait_for '" " not allowed in directory names.'
tm send-keys -t "$session" Enter
tm send-keys -t "$session" C-y
tm send-keys -t "$session" -l 'D:\APP\DATA'
wait_for '[D:\APP\DATA '
tm send-keys -t "$session" Enter
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"
wait_for 'Chosen: D:\APP\DATA'
[ -d "$work/drive_d/APP/DATA" ] || fail "the directory was not made"
echo "PASS"
