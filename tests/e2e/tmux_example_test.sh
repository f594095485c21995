#!/usr/bin/env bash
# Runs the example script with the real installer in a detached tmux session: the script's
# screen appears, keys answer its menu, dialog and PRESSANYKEY, and after the terminal is
# given back the exit message stands in it and the exit status is the script's.
# Usage: tmux_example_test.sh /path/to/korvanex /path/to/HELLO.INF
set -euo pipefail

korvanex=${1:?usage: tmux_example_test.sh KORVANEX HELLO.INF}
example=${2:?usage: tmux_example_test.sh KORVANEX HELLO.INF}
source "$(dirname "$0")/tmux_lib.sh" example

mkdir "$work/install"
cp "$korvanex" "$work/install/INSTALL.EXE"
cp "$example" "$work/install/HELLO.INF"
cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
KORVANEX_PREFIX="$work" "$work/install/INSTALL.EXE"
echo "status=\$?" >"$work/status"
echo "RUN-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

tm -u new-session -d -s "$session" -x 90 -y 30 "env LANG=C.UTF-8 $work/run.sh"

wait_for "Welcome to the KORVANEX example installation."
wait_for "The second item"
tm send-keys -t "$session" Down Enter
wait_for "Please type your name."
tm send-keys -t "$session" -l Ann
tm send-keys -t "$session" Enter
wait_for "Press a key to continue"
tm send-keys -t "$session" Enter
wait_for "RUN-ENDED"
screen=$(tm capture-pane -p -t "$session")
grep -qF "Thank you for trying KORVANEX." <<<"$screen" || fail "no exit message after the run"
if grep -qF "Welcome to the KORVANEX" <<<"$screen"; then fail "the installer's screen stayed"; fi
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"

# With SETCLEARSCREENONEXIT ON the terminal is cleared before the exit message.
tm kill-server >/dev/null 2>&1 || true
rm -f "$work/install/HELLO.INF" "$work/status"
printf 'SETCLEARSCREENONEXIT ON\r\nSETEXITMESSAGETO "Cleared, then this."\r\n' >"$work/install/CLEAR.INF"
cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
echo "TEXT-BEFORE-THE-RUN"
KORVANEX_PREFIX="$work" "$work/install/INSTALL.EXE"
echo "status=\$?" >"$work/status"
exec sleep 600
SH
tm -u new-session -d -s "$session" -x 90 -y 30 "env LANG=C.UTF-8 $work/run.sh"
wait_for "Cleared, then this."
screen=$(tm capture-pane -p -t "$session")
if grep -qF "TEXT-BEFORE-THE-RUN" <<<"$screen"; then fail "the terminal was not cleared"; fi
echo "ok"
