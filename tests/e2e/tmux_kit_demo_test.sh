#!/usr/bin/env bash
# Runs "korvanex --kit-demo" in a detached tmux session sized like a real terminal, types
# into it and checks the screen shows framed windows and the pick list, that keys move
# and scroll the list, and that the terminal is given back unchanged when the demo ends.
# Usage: tmux_kit_demo_test.sh /path/to/korvanex
set -euo pipefail

korvanex=${1:?usage: tmux_kit_demo_test.sh KORVANEX}
source "$(dirname "$0")/tmux_lib.sh" kit-demo

# The pane runs a shell that records the terminal settings before and after the demo.
cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
stty -g >"$work/stty.before"
"$korvanex" --kit-demo
echo "demo-status=\$?" >"$work/status"
stty -g >"$work/stty.after"
echo "DEMO-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

tm -u new-session -d -s "$session" -x 100 -y 30 "env LANG=C.UTF-8 $work/run.sh"

wait_for "Components"
screen=$(tm capture-pane -p -t "$session")
for expect in "╔" "═" "║" "┌" "─" "│" "KORVANEX 2.15" "Program files" "Help files" "░"; do
    grep -qF -- "$expect" <<<"$screen" || fail "first screen lacks '$expect'"
done
if grep -qF "Read-me notes" <<<"$screen"; then fail "the last item shows before scrolling"; fi

# End scrolls the list to its last item; the first leaves the window.
tm send-keys -t "$session" End
wait_for "Read-me notes"
if tm capture-pane -p -t "$session" | grep -qF "Program files"; then
    fail "the list did not scroll"
fi

# Back to the top, mark the first item, go on to the editor and type a directory.
tm send-keys -t "$session" Home Space Enter
wait_for "Directory:"
# Editing keys as the terminal sends them: typed letters are upper-cased, Ctrl-Y empties
# the field, Backspace takes the last character, Home and Del remove the first.
tm send-keys -t "$session" -l 'xyz'
wait_for "XYZ"
tm send-keys -t "$session" C-y
tm send-keys -t "$session" -l 'd:\gamez'
tm send-keys -t "$session" BSpace
tm send-keys -t "$session" -l 's'
wait_for "D:\\GAMES"
tm send-keys -t "$session" Home Delete
tm send-keys -t "$session" -l 'e'
wait_for "E:\\GAMES"
tm send-keys -t "$session" Enter
wait_for "Directory E:\\GAMES"
wait_for "1 component(s) chosen"
tm send-keys -t "$session" x
wait_for "DEMO-ENDED"

[ "$(cat "$work/status")" = "demo-status=0" ] || fail "demo ended with $(cat "$work/status")"
cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal settings were not restored"
# Left the alternate screen: nothing of the demo is on the normal screen.
screen=$(tm capture-pane -p -t "$session")
for gone in "╔" "Components" "KORVANEX 2.15"; do
    if grep -qF -- "$gone" <<<"$screen"; then fail "'$gone' still on the screen after the demo"; fi
done

# A SIGTERM while the demo runs also gives the terminal back.
tm kill-session -t "$session"
cat >"$work/run2.sh" <<SH
#!/usr/bin/env bash
stty -g >"$work/stty2.before"
"$korvanex" --kit-demo </dev/tty &
pid=\$!
echo \$pid >"$work/pid"
wait \$pid
echo "demo-status=\$?" >"$work/status2"
stty -g >"$work/stty2.after"
echo "SECOND-ENDED"
exec sleep 600
SH
chmod +x "$work/run2.sh"
tm -u new-session -d -s "$session" -x 100 -y 30 "env LANG=C.UTF-8 $work/run2.sh"
wait_for "Components"
kill -TERM "$(cat "$work/pid")"
wait_for "SECOND-ENDED"
[ "$(cat "$work/status2")" = "demo-status=143" ] || fail "SIGTERM gave $(cat "$work/status2")"
cmp -s "$work/stty2.before" "$work/stty2.after" || fail "terminal not restored after SIGTERM"
if tm capture-pane -p -t "$session" | grep -qF "Components"; then
    fail "the demo's screen is still shown after SIGTERM"
fi

# Ctrl-\ (SIGQUIT from the terminal) also gives the terminal back before the program ends.
tm kill-session -t "$session"
cat >"$work/run4.sh" <<SH
#!/usr/bin/env bash
ulimit -c 0  # no core file from the SIGQUIT
stty -g >"$work/stty4.before"
"$korvanex" --kit-demo
echo "demo-status=\$?" >"$work/status4"
stty -g >"$work/stty4.after"
echo "QUIT-ENDED"
exec sleep 600
SH
chmod +x "$work/run4.sh"
tm -u new-session -d -s "$session" -x 100 -y 30 "env LANG=C.UTF-8 $work/run4.sh"
wait_for "Components"
tm send-keys -t "$session" 'C-\'
wait_for "QUIT-ENDED"
[ "$(cat "$work/status4")" = "demo-status=131" ] || fail "Ctrl-\\ gave $(cat "$work/status4")"
cmp -s "$work/stty4.before" "$work/stty4.after" || fail "terminal not restored after Ctrl-\\"
if tm capture-pane -p -t "$session" | grep -qF "Components"; then
    fail "the demo's screen is still shown after Ctrl-\\"
fi

# A terminal smaller than 80 x 25 from the start is treated as one made small later: the
# message says so, a key is not acted on, and the demo goes on once it is enlarged.
tm kill-session -t "$session"
cat >"$work/run3.sh" <<SH
#!/usr/bin/env bash
"$korvanex" --kit-demo 2>"$work/small.err"
echo "demo-status=\$?" >"$work/status3"
echo "THIRD-ENDED"
exec sleep 600
SH
chmod +x "$work/run3.sh"
tm -u new-session -d -s "$session" -x 70 -y 20 "env LANG=C.UTF-8 $work/run3.sh"
wait_for "The terminal is 70 x 20; korvanex needs 80 x 25."
wait_for "keys are not acted on until then"
tm send-keys -t "$session" End
sleep 1  # the program reads and drops the key before the terminal grows again
tm resize-window -t "$session" -x 100 -y 30
wait_for "Components"
screen=$(tm capture-pane -p -t "$session")
if grep -qF "Read-me notes" <<<"$screen"; then fail "the key pressed while too small was acted on"; fi
if grep -qF "korvanex needs" <<<"$screen"; then fail "the size message stayed"; fi
tm send-keys -t "$session" End
wait_for "Read-me notes"
tm send-keys -t "$session" Home Space Enter
wait_for "Directory:"
tm send-keys -t "$session" Enter
wait_for "component(s) chosen"
tm send-keys -t "$session" x
wait_for "THIRD-ENDED"
[ "$(cat "$work/status3")" = "demo-status=0" ] || fail "small terminal gave $(cat "$work/status3")"
[ ! -s "$work/small.err" ] || fail "a small terminal wrote to standard error: $(cat "$work/small.err")"

echo "PASS"
