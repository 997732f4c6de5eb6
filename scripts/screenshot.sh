#!/usr/bin/env bash
# Makes doc/screen.svg, the picture in the README: the README's example run (the same files,
# `dupsnoop photos backup dups.bat`) in a real 80x25 terminal (tmux), its screen captured with
# its colours once the program has ended and rendered to SVG by scripts/ansi_to_svg.py.
#   scripts/screenshot.sh [OUTPUT]     (default doc/screen.svg; needs tmux and python3)
# DUPSNOOP_PROGRAM=path runs that program instead of building build/dupsnoop.
set -euo pipefail
output=$(realpath -m "${1:-$(dirname "${BASH_SOURCE[0]}")/../doc/screen.svg}")
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for tool in tmux python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/dev.sh installs it)" >&2; exit 1; }
done
if [ -n "${DUPSNOOP_PROGRAM:-}" ]; then
  program=$(realpath "$DUPSNOOP_PROGRAM")
else
  bash scripts/dev.sh build >/dev/null
  program=$PWD/build/dupsnoop
fi

work=$(mktemp -d)
socket=dupsnoop-screenshot-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
unset TMUX  # a server of its own, also when started from inside tmux

mkdir "$work/photos" "$work/backup"
printf 'A day at the beach\n' >"$work/photos/beach.jpg"
cp "$work/photos/beach.jpg" "$work/backup/beach copy.jpg"
printf 'buy milk\n' >"$work/photos/notes.txt"
printf 'buy milk\n\0\0\0' >"$work/photos/notes2.txt"
printf 'old letters\n' >"$work/backup/other.dat"

# The pane stays after the run (the shell sleeps), so that its last screen can be read.
cat >"$work/run.sh" <<SCRIPT
unset NO_COLOR
cd "$work"
"$program" photos backup dups.bat
echo \$? >"$work/status"
exec sleep 600
SCRIPT
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -s shot "sh '$work/run.sh'"
for _ in $(seq 300); do
  [ -f "$work/status" ] && break
  sleep 0.1
done
[ "$(cat "$work/status" 2>/dev/null)" = 0 ] || { echo "the run did not end with 0" >&2; exit 1; }
# At its end the program moves to row 25 and starts a new line, which scrolls the terminal
# once: its 25 rows are the last line of the history and rows 0 to 23. Read until two reads
# agree, so that tmux has taken in all the program wrote.
capture() { tmux -L "$socket" capture-pane -p -e -N -t shot -S -1 -E 23; }
capture >"$work/capture"
for _ in $(seq 50); do
  sleep 0.1
  capture >"$work/again"
  cmp -s "$work/capture" "$work/again" && break
  mv "$work/again" "$work/capture"
done
python3 scripts/ansi_to_svg.py 80 25 <"$work/capture" >"$output"
echo "$output"
