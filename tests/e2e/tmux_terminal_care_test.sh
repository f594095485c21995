#!/usr/bin/env bash
# The terminal's care in a real terminal (tmux): the 80 x 25 screen centred in a 120 x 40
# terminal; a resize mid-run (shrink: the message, a key ignored; enlarge: the screen drawn
# again at once); a terminal too small from the start; and the media hotkey's notice beside
# the screen.
# Usage: tmux_terminal_care_test.sh /path/to/korvanex
set -euo pipefail

korvanex=${1:?usage: tmux_terminal_care_test.sh KORVANEX}
source "$(dirname "$0")/tmux_lib.sh" care

two_floppy_machine "$korvanex"
# B: is looked at first, so the hotkey changes its medium.
printf '%s\r\n' 'IF FILEEXISTS B:\ONE.TXT' 'ENDIF' '.LFirst screen' 'PRESSANYKEY' '.LSecond screen' 'PRESSANYKEY' \
    'SETEXITMESSAGETO All done' >"$work/install/SETUP.INF"
cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
"$work/install/INSTALL.EXE" --machine "$work/machine.toml"
echo "status=\$?" >"$work/status"
echo "RUN-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

# Waits until the pane no longer shows the text, for up to 30 s.
wait_gone() {
    local text=$1 i
    for i in $(seq 1 300); do
        if ! tm capture-pane -p -t "$session" | grep -qF -- "$text"; then return 0; fi
        sleep 0.1
    done
    fail "screen still shows: $text"
}

# ---- centred in 120 x 40: 7 rows above the screen, 20 columns to its left ----
tm -u new-session -d -s "$session" -x 120 -y 40 "env LANG=C.UTF-8 $work/run.sh"
wait_for "First screen"
screen=$(tm capture-pane -p -t "$session")
row=$(grep -nF "First screen" <<<"$screen" | cut -d: -f1)
[ "$row" = 8 ] || fail "the screen's first row is terminal row $row, not 8"
line=$(sed -n 8p <<<"$screen")
[ "$line" = "                    First screen" ] || fail "the first row is not 20 columns in: '$line'"
prompt=$(sed -n 9p <<<"$screen")
[ "${prompt:0:21}" = "                     " ] && [ "${prompt:21:5}" = "Press" ] ||
    fail "the prompt is not centred: '$prompt'"

# ---- the media hotkey: the notice on the line below the screen, then gone ----
tm send-keys -t "$session" C-F4
wait_for "Drive B: now holds medium 2 of 2 (DISK2)"
notice_row=$(tm capture-pane -p -t "$session" | grep -nF "now holds medium" | cut -d: -f1)
[ "$notice_row" = 33 ] || fail "the notice is on row $notice_row, not just below the screen (33)"
wait_gone "now holds medium"
tm capture-pane -p -t "$session" | grep -qF "First screen" || fail "the screen went with the notice"

# ---- shrink: the message, and a key is not acted on ----
tm resize-window -t "$session" -x 60 -y 20
wait_for "The terminal is 60 x 20; korvanex needs 80 x 25."
wait_for "keys are not acted on until then"
tm send-keys -t "$session" Enter
sleep 1  # the program reads and drops the key before the terminal grows again
# ---- enlarge: drawn again at once, still at the first prompt ----
tm resize-window -t "$session" -x 90 -y 30
wait_for "First screen"
screen=$(tm capture-pane -p -t "$session")
if grep -qF "Second screen" <<<"$screen"; then fail "the key pressed while too small was acted on"; fi
if grep -qF "korvanex needs" <<<"$screen"; then fail "the size message stayed"; fi
grep -qF "     First screen" <<<"$screen" || fail "not centred in 90 x 30 after the resize"
# Now a key goes through.
tm send-keys -t "$session" Enter
wait_for "Second screen"
tm send-keys -t "$session" Enter
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"
wait_for "All done"

# ---- too small from the start: the same message and care; the run goes on when enlarged ----
tm kill-session -t "$session"
rm -f "$work/status"
tm -u new-session -d -s "$session" -x 60 -y 20 "env LANG=C.UTF-8 $work/run.sh"
wait_for "The terminal is 60 x 20; korvanex needs 80 x 25."
tm send-keys -t "$session" Enter
sleep 1  # the program reads and drops the key before the terminal grows again
tm resize-window -t "$session" -x 80 -y 25
wait_for "First screen"
if tm capture-pane -p -t "$session" | grep -qF "Second screen"; then
    fail "a key pressed while too small at start was acted on"
fi
tm send-keys -t "$session" Enter
wait_for "Second screen"
tm send-keys -t "$session" Enter
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status") after starting too small"
echo "PASS"
