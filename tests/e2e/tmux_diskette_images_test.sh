#!/usr/bin/env bash
# The common use in a real terminal (tmux): the Diskette Demo, built with a small installer
# and packed into two diskette images by mtools, installed by
#   korvanex --drive A=disk1.img,disk2.img --drive C=c
# The installer on A: is found by itself; at the prompt for the second diskette the media
# hotkey Ctrl-F4 puts the second image into drive A:, and every file ends up in c/DISKDEMO.
# Usage: tmux_diskette_images_test.sh KORVANEX KORVANEX-PACK SOURCE/examples/diskettes
set -euo pipefail

korvanex=${1:?usage: tmux_diskette_images_test.sh KORVANEX KORVANEX-PACK DISKETTES-SOURCE}
pack=${2:?usage: tmux_diskette_images_test.sh KORVANEX KORVANEX-PACK DISKETTES-SOURCE}
demo=${3:?usage: tmux_diskette_images_test.sh KORVANEX KORVANEX-PACK DISKETTES-SOURCE}
command -v mformat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1 ||
    { echo "mtools is not installed; skipping"; exit 77; }
source "$(dirname "$0")/tmux_lib.sh" images

# An installer of a few bytes and the blank trailer, so that the set fits on diskettes.
{ printf 'MZ'; head -c 510 /dev/zero; printf '\x0c934730434875'; head -c 16 /dev/zero; } \
    >"$work/stub"
"$pack" build "$demo/diskettes.toml" -o "$work/set" --installer "$work/stub" --no-check \
    >/dev/null
for n in 1 2; do
    mformat -C -f 1440 -v "DISKDEMO$n" -i "$work/disk$n.img" ::
    mcopy -m -i "$work/disk$n.img" "$work/set/disk$n"/* ::
done
mkdir -p "$work/c"
cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
cd "$work" && "$korvanex" --drive A=disk1.img,disk2.img --drive C=c
echo "status=\$?" >"$work/status"
echo "RUN-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

tm -u new-session -d -s "$session" -x 90 -y 30 "env LANG=C.UTF-8 $work/run.sh"
wait_for "Welcome to the Diskette Demo 1.0"
tm send-keys -t "$session" Enter
wait_for "Please insert the original Diskette Demo Disk 2"
tm send-keys -t "$session" C-F4
wait_for "Drive A: now holds medium 2 of 2 (disk2.img)"
tm send-keys -t "$session" Enter
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"
wait_for "Diskette Demo: installed in C:"
for f in README.TXT CONVERT.BAT TABLE.TXT LICENSE.TXT; do
    cmp "$demo/files/$f" "$work/c/DISKDEMO/$f" || fail "$f differs"
done
cmp "$demo/files/HELP.TXT" "$work/c/DISKDEMO/HELP/HELP.TXT" || fail "HELP.TXT differs"
chmod -R u+w "$work/c"
echo "PASS"
