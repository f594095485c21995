#!/usr/bin/env bash
# The common case with automatic media: the Diskette Demo's two diskettes as 1.44M images
# made with mtools, installed onto a folder C: with --drive and --auto-media, headless with
# the welcome key alone. The prompt for the second diskette finds it in the second image,
# says so on standard error, and every file is installed byte for byte.
# Exit status 77 (skipped) without mtools.
set -euo pipefail
bin="$1"
example="$2"
command -v mformat > /dev/null && command -v mcopy > /dev/null || { echo "mtools is missing"; exit 77; }
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $1"; cat "$dir/out" "$dir/err" "$dir/screen.log" 2> /dev/null; exit 1; }
# A 512-byte program header and the blank trailer korvanex-pack replaces with the package,
# so that the installer fits its diskette.
{ printf 'MZ'; head -c 510 /dev/zero; tail -c 16 "$bin/korvanex"; } > "$dir/stub.exe"
"$bin/korvanex-pack" build "$example/diskettes.toml" -o "$dir/set" --installer "$dir/stub.exe" \
    --no-check > "$dir/out" 2> "$dir/err" || fail "build"
for n in 1 2; do
    mformat -C -f 1440 -v "DISKDEMO$n" -i "$dir/disk$n.img" :: > /dev/null
    mcopy -s -m -i "$dir/disk$n.img" "$dir/set/disk$n"/* :: || fail "mcopy disk$n"
done
mkdir "$dir/c"
printf '<Enter>\n' > "$dir/keys"
status=0
(cd "$dir" && "$bin/korvanex" --drive A=disk1.img,disk2.img --drive C=c --auto-media \
    --headless --keys keys --screen-log screen.log > out 2> err) || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(cat "$dir/err")" = "korvanex: A: disk 2 (Diskette Demo Disk 2) inserted" ] || fail "standard error"
[ "$(grep -c '^=== screen [0-9]*: auto ===$' "$dir/screen.log")" -eq 1 ] || fail "auto snapshots"
grep -qx "Diskette Demo: installed in C:.DISKDEMO." "$dir/out" || fail "exit message"
files="$example/files"
for f in README.TXT CONVERT.BAT TABLE.TXT LICENSE.TXT; do
    cmp "$files/$f" "$dir/c/DISKDEMO/$f" || fail "$f differs"
done
cmp "$files/HELP.TXT" "$dir/c/DISKDEMO/HELP/HELP.TXT" || fail "HELP.TXT differs"
echo "ok"
