#!/usr/bin/env bash
# The Diskette Demo in a real terminal (tmux) with --auto-media: after the welcome key
# nothing more is typed; the prompt for the second diskette puts it in by itself, every
# file ends up in drive_c/DISKDEMO, and standard error holds the one line saying so,
# written after the screen was given back.
# Usage: tmux_auto_media_test.sh BUILD/diskettes SOURCE/examples/diskettes/files
set -euo pipefail

built=${1:?usage: tmux_auto_media_test.sh DISKETTES-BUILD-DIR FILES-DIR}
files=${2:?usage: tmux_auto_media_test.sh DISKETTES-BUILD-DIR FILES-DIR}
source "$(dirname "$0")/tmux_lib.sh" automedia

cp -r "$built/set" "$built/machine.toml" "$work/"
mkdir -p "$work/drive_c"
cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
cd "$work" && set/disk1/INSTALL.EXE --machine machine.toml --auto-media 2>"$work/err"
echo "status=\$?" >"$work/status"
echo "RUN-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

tm -u new-session -d -s "$session" -x 90 -y 30 "env LANG=C.UTF-8 $work/run.sh"
wait_for "Welcome to the Diskette Demo 1.0"
tm send-keys -t "$session" Enter
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"
wait_for "Diskette Demo: installed in C:"
[ "$(cat "$work/err")" = "korvanex: A: disk 2 (Diskette Demo Disk 2) inserted" ] ||
    fail "standard error: $(cat "$work/err")"
for f in README.TXT CONVERT.BAT TABLE.TXT LICENSE.TXT; do
    cmp "$files/$f" "$work/drive_c/DISKDEMO/$f" || fail "$f differs"
done
cmp "$files/HELP.TXT" "$work/drive_c/DISKDEMO/HELP/HELP.TXT" || fail "HELP.TXT differs"
chmod -R u+w "$work/drive_c"
echo "PASS"
