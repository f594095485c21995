#!/usr/bin/env bash
# GETQUEDFILES in a real terminal (tmux): a package of two files, the second of which
# replaces a file after a question. While the question waits, the copy window lists the
# files read and the progress indicator shows the file bar (full: the first file, 100000
# bytes, is read) and the queue bar (one cell: nothing is written yet).
# Usage: tmux_install_progress_test.sh /path/to/korvanex /path/to/korvanex-pack
set -euo pipefail

korvanex=${1:?usage: tmux_install_progress_test.sh KORVANEX KORVANEX-PACK}
pack=${2:?usage: tmux_install_progress_test.sh KORVANEX KORVANEX-PACK}
source "$(dirname "$0")/tmux_lib.sh" install

mkdir -p "$work/files" "$work/install" "$work/drive_c/PROD"
head -c 100000 /dev/urandom >"$work/files/BIG.DAT"
echo "new text" >"$work/files/ASK.TXT"
echo "old text" >"$work/drive_c/PROD/ASK.TXT"
cat >"$work/prod.toml" <<TOML
[product]
name = "Progress Test"
version = "1.0"
[[file]]
source = "files/BIG.DAT"
name = "BIG.DAT"
method = "stored"
[[file]]
source = "files/ASK.TXT"
name = "ASK.TXT"
inquire = true
TOML
"$pack" build "$work/prod.toml" -o "$work/install/INSTALL.EXE" --installer "$korvanex" >/dev/null
printf '%s\r\n' \
    '[INSTALLATIONDIRECTORY] := C:\PROD' \
    'QUEALLFILES' \
    'GETQUEDFILES' \
    'SETEXITMESSAGETO Installed' >"$work/install/SETUP.INF"
cat >"$work/machine.toml" <<TOML
[environment]
COMSPEC = 'C:\\COMMAND.COM'
[drives.C]
kind = "fixed"
path = "drive_c"
TOML
cat >"$work/run.sh" <<SH
#!/usr/bin/env bash
cd "$work/install"
./INSTALL.EXE SETUP.INF --machine "$work/machine.toml"
echo "status=\$?" >"$work/status"
echo "RUN-ENDED"
exec sleep 600
SH
chmod +x "$work/run.sh"

tm -u new-session -d -s "$session" -x 90 -y 30 "env LANG=C.UTF-8 $work/run.sh"
wait_for "Shall we replace it?"
screen=$(tm capture-pane -p -t "$session")
grep -qF "Installing files.  Press a key to interrupt." <<<"$screen" || fail "no copy window"
grep -qF " Reading:" <<<"$screen" || fail "no file list"
grep -qF "PROGRESS INDICATOR" <<<"$screen" || fail "no progress indicator"
grep -qF "Current File/Current Queue" <<<"$screen" || fail "no caption"
# Both bars are 50 cells from column 16; the interior's last column stays blank.
grep -qE '│▄{50} │' <<<"$screen" || fail "no full file bar"
grep -qE '│▄ {50}│' <<<"$screen" || fail "no queue bar of one cell"
tm send-keys -t "$session" y
wait_for "RUN-ENDED"
[ "$(cat "$work/status")" = "status=0" ] || fail "exit $(cat "$work/status")"
cmp "$work/files/BIG.DAT" "$work/drive_c/PROD/BIG.DAT" || fail "BIG.DAT differs"
cmp "$work/files/ASK.TXT" "$work/drive_c/PROD/ASK.TXT" || fail "ASK.TXT not replaced"
echo "PASS"
