#!/usr/bin/env bash
# Ctrl-F4 in a real terminal (tmux) puts the next medium into the removable drive: the
# script checks drive B: before and after the hotkey and sees the second diskette.
# Usage: tmux_media_hotkey_test.sh /path/to/korvanex
set -euo pipefail

korvanex=${1:?usage: tmux_media_hotkey_test.sh KORVANEX}
source "$(dirname "$0")/tmux_lib.sh" media

two_floppy_machine "$korvanex"
echo one >"$work/disk1/ONE.TXT"
echo two >"$work/disk2/TWO.TXT"
printf '%s\r\n' \
    'IF FILEEXISTS B:\ONE.TXT' \
    '.LThe first diskette is in drive B.' \
    'ENDIF' \
    'PRESSANYKEY' \
    'IF FILEEXISTS B:\TWO.TXT' \
    'SETEXITMESSAGETO Second diskette found' \
    'ELSE' \
    'SETEXITMESSAGETO Still the first diskette' \
    'ENDIF' >"$work/install/SETUP.INF"

cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
"$work/install/INSTALL.EXE" --machine "$work/machine.toml"
echo "status=\$?" >"$work/status"
echo "RUN-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

tm -u new-session -d -s "$session" -x 90 -y 30 "env LANG=C.UTF-8 $work/run.sh"
wait_for "The first diskette is in drive B."
# The hotkey changes the medium without being a key; Enter then answers the prompt.
tm send-keys -t "$session" C-F4 Enter
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"
wait_for "Second diskette found"
echo "PASS"
