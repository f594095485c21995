#!/usr/bin/env bash
# The demo package as the build makes it, started as a program: DEMO.EXE alone in a
# folder (drive A:), headless, the manual chosen in the menu. The package must find its
# own script and library, and the program files the manual requires join the queue; the
# directory screen makes the product's directory on drive C:, and the three files are
# installed into it.
set -euo pipefail
package="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/install"
cp "$package" "$dir/install/DEMO.EXE"
echo '<Enter> <Down> <Space> <Enter> <Enter> <Enter> <Enter> <Enter> <Enter> <Enter> <Enter> N <Enter>' > "$dir/keys"
status=0
KORVANEX_PREFIX="$dir" "$dir/install/DEMO.EXE" --headless --keys "$dir/keys" \
    --screen-log "$dir/screen.log" > "$dir/out" 2> "$dir/err" || status=$?
fail() { echo "FAIL: $1"; echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"; echo "--- screen"; cat "$dir/screen.log"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "Welcome to the Demo Product 1.0" "$dir/screen.log" || fail "welcome box"
grep -q "PLEASE CHOOSE YOUR INSTALLATION DIRECTORY" "$dir/screen.log" || fail "directory screen"
[ -d "$dir/drive_c/DEMO" ] || fail "installation directory"
grep -q "The parts you chose hold " "$dir/screen.log" || fail "summary"
if grep -q "Some files were selected but not installed." "$dir/screen.log"; then fail "reminder"; fi
grep -q "IMPORTANT NOTICE" "$dir/screen.log" || fail "system file notice"
grep -q "^PATH=C:.DEMO" "$dir/drive_c/AUTOEXEC.BAT" || fail "AUTOEXEC.BAT"
grep -q "^Demo Product: .* bytes installed in C:.DEMO.$" "$dir/out" || fail "exit message"
for f in DEMO.BAT README.TXT MANUAL.TXT; do
    [ -s "$dir/drive_c/DEMO/$f" ] || fail "$f not installed"
done
[ ! -e "$dir/drive_c/DEMO/DATA/TABLES.DAT" ] || fail "tables installed"
if grep -q "sample tables go to" "$dir/screen.log"; then fail "tables not chosen"; fi
echo "ok"
