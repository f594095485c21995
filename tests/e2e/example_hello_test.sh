#!/usr/bin/env bash
# The example script through the real korvanex binary, headless: the binary and the
# script in one folder (drive A:), a key for PRESSANYKEY, the exit message on stdout.
set -euo pipefail
korvanex="$1"
example="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/install"
cp "$korvanex" "$dir/install/INSTALL.EXE"
cp "$example" "$dir/install/HELLO.INF"
# The menu's second item, a name for the dialog, a key for PRESSANYKEY.
echo '<Down> <Enter> "Ann" <Enter> <Enter>' > "$dir/keys"
status=0
KORVANEX_PREFIX="$dir" "$dir/install/INSTALL.EXE" --headless --keys "$dir/keys" \
    --screen-log "$dir/screen.log" > "$dir/out" 2> "$dir/err" || status=$?
fail() { echo "FAIL: $1"; echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"; echo "--- screen"; cat "$dir/screen.log"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(cat "$dir/out")" = "Thank you for trying KORVANEX." ] || fail "exit message"
grep -q "Welcome to the KORVANEX example installation." "$dir/screen.log" || fail "greeting"
grep -q "Hello is the greeting, and 5 is the sum of 2 and 3." "$dir/screen.log" || fail "procedure"
grep -q "The sum is right, so this branch runs." "$dir/screen.log" || fail "IF"
if grep -q "does not run" "$dir/screen.log"; then fail "ELSE part"; fi
grep -q "This box stays until" "$dir/screen.log" || fail "text box"
grep -q "Item 2 was chosen." "$dir/screen.log" || fail "menu choice"
if grep -q "Item 1 was chosen." "$dir/screen.log"; then fail "menu item 1 ran"; fi
grep -q "Hello, Ann." "$dir/screen.log" || fail "dialog answer"
if grep -q "jumped over" "$dir/screen.log"; then fail "GOTO"; fi
echo "ok"
