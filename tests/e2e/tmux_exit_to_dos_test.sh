#!/usr/bin/env bash
# EXITTODOS in a real terminal (tmux): the installer's screen goes, the mapped command
# interpreter (a host shell) runs on the terminal after the prompt text and takes typed
# commands, and EXIT brings the installer's screen back as it was.
# Usage: tmux_exit_to_dos_test.sh /path/to/korvanex
set -euo pipefail

korvanex=${1:?usage: tmux_exit_to_dos_test.sh KORVANEX}
source "$(dirname "$0")/tmux_lib.sh" exittodos

mkdir -p "$work/install" "$work/drive_c"
cp "$korvanex" "$work/install/INSTALL.EXE"
: >"$work/drive_c/COMMAND.COM"
cat >"$work/machine.toml" <<TOML
[environment]
COMSPEC = 'C:\\COMMAND.COM'
[drives.A]
kind = "floppy"
path = "install"
[drives.C]
kind = "fixed"
path = "drive_c"
[programs]
'C:\\COMMAND.COM' = "/bin/sh"
TOML
printf '%s\r\n' \
    '.LBefore the shell: the installer screen.' \
    'PRESSANYKEY' \
    'EXITTODOS' \
    '.LBack in the installer.' \
    'PRESSANYKEY' \
    'SETEXITMESSAGETO Shell test done' >"$work/install/SETUP.INF"

cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
cd "$work"
"$work/install/INSTALL.EXE" --machine "$work/machine.toml"
echo "status=\$?" >"$work/status"
echo "RUN-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

tm -u new-session -d -s "$session" -x 90 -y 30 "env LANG=C.UTF-8 PS1='host-shell> ' $work/run.sh"
wait_for "Before the shell: the installer screen."
tm send-keys -t "$session" Enter

# The installer's screen is gone; the shell runs in the folder of C:'s root.
wait_for "Type EXIT to return to the installer..."
if tm capture-pane -p -t "$session" | grep -qF "Before the shell"; then
    fail "the installer's screen stayed while the shell ran"
fi
tm send-keys -t "$session" -l 'echo "SHELL-$((40 + 2)) in $(basename "$(pwd)")"'
tm send-keys -t "$session" Enter
wait_for "SHELL-42 in drive_c"
tm send-keys -t "$session" -l 'exit'
tm send-keys -t "$session" Enter

# The installer's screen is back as it was, and the script goes on.
wait_for "Back in the installer."
screen=$(tm capture-pane -p -t "$session")
grep -qF "Before the shell: the installer screen." <<<"$screen" || fail "the screen was not restored"
for gone in "Type EXIT to return" "SHELL-42"; do
    if grep -qF -- "$gone" <<<"$screen"; then fail "'$gone' stayed on the installer's screen"; fi
done
tm send-keys -t "$session" Enter
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"
wait_for "Shell test done"
echo "PASS"
