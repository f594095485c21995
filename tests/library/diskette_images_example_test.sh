#!/usr/bin/env bash
# The Diskette Demo as a user holds it today: its two diskettes as 1.44M images made with
# mtools, installed onto a folder C: with --drive and --run A:\INSTALL.EXE. The installer
# on the first image is a small DOS-style stub carrying the package (the blank trailer of
# korvanex at its end), so both images fit their diskettes. Every file is installed byte
# for byte with its date and LICENSE.TXT read-only, and the source images are unchanged.
# Exit status 77 (skipped) without mtools.
set -euo pipefail
bin="$1"
example="$2"
command -v mformat > /dev/null && command -v mcopy > /dev/null || { echo "mtools is missing"; exit 77; }
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $1"; cat "$dir/out" "$dir/err" "$dir/screen.log" 2> /dev/null; exit 1; }
# A 512-byte program header and the blank trailer korvanex-pack replaces with the package.
{ printf 'MZ'; head -c 510 /dev/zero; tail -c 16 "$bin/korvanex"; } > "$dir/stub.exe"
"$bin/korvanex-pack" build "$example/diskettes.toml" -o "$dir/set" --installer "$dir/stub.exe" \
    --no-check > "$dir/out" 2> "$dir/err" || fail "build"
for n in 1 2; do
    mformat -C -f 1440 -v "DISKDEMO$n" -i "$dir/disk$n.img" :: > /dev/null
    mcopy -s -m -i "$dir/disk$n.img" "$dir/set/disk$n"/* :: || fail "mcopy disk$n"
    cp "$dir/disk$n.img" "$dir/before$n.img"
done
mkdir "$dir/c"
# The welcome key, then the second image into A: and a key at its prompt.
printf '<Enter>\n<Media A 2> <Enter>\n' > "$dir/keys"
status=0
(cd "$dir" && "$bin/korvanex" --drive A=disk1.img,disk2.img --drive C=c --run 'A:\INSTALL.EXE' \
    --headless --keys keys --screen-log screen.log > out 2> err) || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "Please insert the original Diskette Demo Disk 2" "$dir/screen.log" || fail "no prompt"
grep -qx "Diskette Demo: installed in C:.DISKDEMO." "$dir/out" || fail "exit message"
files="$example/files"
for f in README.TXT CONVERT.BAT TABLE.TXT LICENSE.TXT; do
    cmp "$files/$f" "$dir/c/DISKDEMO/$f" || fail "$f differs"
done
cmp "$files/HELP.TXT" "$dir/c/DISKDEMO/HELP/HELP.TXT" || fail "HELP.TXT differs"
[ "$(stat -c %a "$dir/c/DISKDEMO/LICENSE.TXT")" = 444 ] || fail "LICENSE.TXT not read-only"
# DOS keeps times to two seconds.
age=$(( $(stat -c %Y "$files/TABLE.TXT") - $(stat -c %Y "$dir/c/DISKDEMO/TABLE.TXT") ))
[ "$age" -ge 0 ] && [ "$age" -le 1 ] || fail "TABLE.TXT date off by $age s"
cmp "$dir/disk1.img" "$dir/before1.img" || fail "disk1.img was changed"
cmp "$dir/disk2.img" "$dir/before2.img" || fail "disk2.img was changed"
echo "ok"
