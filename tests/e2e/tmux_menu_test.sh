#!/usr/bin/env bash
# Runs the example script with the real installer in a detached tmux session and checks
# its menu as a terminal shows it: the frame in box characters with the header, the
# Description window, the highlight bar in the swapped popup colours (cyan on bright
# white) moving with the arrow key, and the chosen item's case running after Enter.
# Usage: tmux_menu_test.sh /path/to/korvanex /path/to/HELLO.INF
set -euo pipefail

korvanex=${1:?usage: tmux_menu_test.sh KORVANEX HELLO.INF}
example=${2:?usage: tmux_menu_test.sh KORVANEX HELLO.INF}
source "$(dirname "$0")/tmux_lib.sh" menu

# The SGR codes written directly before a text on the screen (none when the text continues
# the colours of what stands before it).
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

wait_for "The second item"
screen=$(tm capture-pane -p -t "$session")
for expect in "┌─────Pick one─────┐" "│  The first item  │" "│  The second item │" \
    "└──────────────────┘" "Description" "│ Its case prints its own line." "┌───────────Note"; do
    grep -qF -- "$expect" <<<"$screen" || fail "menu screen lacks '$expect'"
done

# The first item is highlighted, the second is not; Down moves the bar.
highlighted "  The first item" || fail "item 1 is not highlighted: $(style_before "  The first item")"
if highlighted "  The second item"; then fail "item 2 is highlighted before Down"; fi
tm send-keys -t "$session" Down
wait_for "So does this one's."
highlighted "  The second item" || fail "Down did not highlight item 2"
if highlighted "  The first item"; then fail "item 1 still highlighted after Down"; fi
if tm capture-pane -p -t "$session" | grep -qF "Its case prints its own line."; then
    fail "item 1's description stayed"
fi

# Enter chooses item 2: the menu goes and its case runs.
tm send-keys -t "$session" Enter
wait_for "Item 2 was chosen."
screen=$(tm capture-pane -p -t "$session")
for gone in "Pick one" "Description" "Item 1 was chosen."; do
    if grep -qF -- "$gone" <<<"$screen"; then fail "'$gone' on the screen after the menu"; fi
done

wait_for "Please type your name."
tm send-keys -t "$session" -l Ann
tm send-keys -t "$session" Enter
wait_for "Hello, Ann."
tm send-keys -t "$session" Enter
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"
echo "PASS"
