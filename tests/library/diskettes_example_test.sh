#!/usr/bin/env bash
# The Diskette Demo set as the build makes it, run headless by the command its README
# gives (--auto-media and the welcome key alone), in a copy of the build's folder: the
# prompt for the second diskette finds it, says so on standard error, and every file is
# installed byte for byte into drive_c/DISKDEMO with LICENSE.TXT read-only. The same set
# installs again without --auto-media when the key script changes the diskette.
set -euo pipefail
built="$1"
files="$2"
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
cp -r "$built/set" "$built/machine.toml" "$built/keys" "$dir/"

fail() { echo "FAIL: $1"; cat "$dir/out" "$dir/err"; cat "$dir/screen.log"; exit 1; }

# Installs with the given key script file and options; checks the installed files.
install() {
    local keys="$1"
    shift
    chmod -R u+w "$dir/drive_c" 2>/dev/null || true
    rm -rf "$dir/drive_c" "$dir/screen.log"
    mkdir "$dir/drive_c"
    local status=0
    (cd "$dir" && set/disk1/INSTALL.EXE --machine machine.toml "$@" --headless --keys "$keys" \
        --screen-log screen.log > out 2> err) || status=$?
    [ "$status" -eq 0 ] || fail "exit status $status"
    grep -q "Please insert the original Diskette Demo Disk 2" "$dir/screen.log" || fail "no prompt"
    grep -qx "Diskette Demo: installed in C:.DISKDEMO." "$dir/out" || fail "exit message"
    for f in README.TXT CONVERT.BAT TABLE.TXT LICENSE.TXT; do
        cmp "$files/$f" "$dir/drive_c/DISKDEMO/$f" || fail "$f differs"
    done
    cmp "$files/HELP.TXT" "$dir/drive_c/DISKDEMO/HELP/HELP.TXT" || fail "HELP.TXT differs"
    [ ! -w "$dir/drive_c/DISKDEMO/LICENSE.TXT" ] || [ "$(id -u)" -eq 0 ] || fail "LICENSE.TXT writable"
    [ "$(stat -c %a "$dir/drive_c/DISKDEMO/LICENSE.TXT")" = 444 ] || fail "LICENSE.TXT not read-only"
    # DOS keeps times to two seconds.
    age=$(( $(stat -c %Y "$files/TABLE.TXT") - $(stat -c %Y "$dir/drive_c/DISKDEMO/TABLE.TXT") ))
    [ "$age" -ge 0 ] && [ "$age" -le 1 ] || fail "TABLE.TXT date off by $age s"
}

grep -q "<Media" "$dir/keys" && fail "the README's key script changes media itself"
install keys --auto-media
[ "$(cat "$dir/err")" = "korvanex: A: disk 2 (Diskette Demo Disk 2) inserted" ] ||
    fail "standard error"
[ "$(grep -c '^=== screen [0-9]*: auto ===$' "$dir/screen.log")" -eq 1 ] || fail "auto snapshots"

printf '<Enter>\n<Media A 2> <Enter>\n' > "$dir/keys-by-hand"
install keys-by-hand
[ ! -s "$dir/err" ] || fail "standard error without --auto-media"
! grep -q ': auto ===$' "$dir/screen.log" || fail "an auto snapshot without --auto-media"
echo "ok"
