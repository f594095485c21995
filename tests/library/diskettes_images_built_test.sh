#!/usr/bin/env bash
# The Diskette Demo's two 1.44M images as the build writes them, installed by the command
# examples/diskettes/README.md gives (--drive, --auto-media, the welcome key alone), in a
# copy of the build's folder: every file lands byte for byte in drive_c/DISKDEMO, the images
# stay as they were, and mtools reads each as a 1.44M diskette with its label.
# Usage: diskettes_images_built_test.sh KORVANEX BUILD/diskettes SOURCE/examples/diskettes/files
# Exit status 77 (skipped) when the build wrote no images (mtools missing).
set -euo pipefail
korvanex="$1"
built="$2"
files="$3"
[ -f "$built/images/disk1.img" ] || { echo "no images were built (mtools missing)"; exit 77; }
export MTOOLS_SKIP_CHECK=1
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $1"; cat "$dir/out" "$dir/err" "$dir/screen.log" 2> /dev/null; exit 1; }
cp -r "$built/images" "$built/keys" "$dir/"
mkdir "$dir/drive_c"
for n in 1 2; do
    [ "$(stat -c %s "$dir/images/disk$n.img")" -eq 1474560 ] || fail "disk$n.img is no 1.44M image"
    mlabel -s -i "$dir/images/disk$n.img" :: | grep -q "DISKDEMO$n" || fail "disk$n.img label"
    cp "$dir/images/disk$n.img" "$dir/before$n.img"
done
status=0
(cd "$dir" && "$korvanex" --drive A=images/disk1.img,images/disk2.img --drive C=drive_c \
    --auto-media --headless --keys keys --screen-log screen.log > out 2> err) || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(cat "$dir/err")" = "korvanex: A: disk 2 (Diskette Demo Disk 2) inserted" ] ||
    fail "standard error"
grep -qx "Diskette Demo: installed in C:.DISKDEMO." "$dir/out" || fail "exit message"
for f in README.TXT CONVERT.BAT TABLE.TXT LICENSE.TXT; do
    cmp "$files/$f" "$dir/drive_c/DISKDEMO/$f" || fail "$f differs"
done
cmp "$files/HELP.TXT" "$dir/drive_c/DISKDEMO/HELP/HELP.TXT" || fail "HELP.TXT differs"
[ "$(stat -c %a "$dir/drive_c/DISKDEMO/LICENSE.TXT")" = 444 ] || fail "LICENSE.TXT not read-only"
for n in 1 2; do
    cmp "$dir/images/disk$n.img" "$dir/before$n.img" || fail "disk$n.img was changed"
done
echo "ok"
