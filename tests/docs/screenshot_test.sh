#!/usr/bin/env bash
# The README's picture is the screen the program draws now: scripts/screenshot.sh run on the
# built program gives doc/screen.svg byte for byte.
#   screenshot_test.sh SOURCE_DIR PROGRAM
# Exit code 77 (a skip) when tmux or python3 is not installed.
set -euo pipefail
source=$1 program=$2
for tool in tmux python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DUPSNOOP_PROGRAM=$program bash "$source/scripts/screenshot.sh" "$work/screen.svg" >/dev/null
if ! cmp -s "$work/screen.svg" "$source/doc/screen.svg"; then
  diff "$source/doc/screen.svg" "$work/screen.svg" | head -20 >&2 || true
  echo "FAIL: doc/screen.svg is not the screen drawn now; run scripts/screenshot.sh" >&2
  exit 1
fi
echo "doc/screen.svg: the screen as drawn now"
