#!/usr/bin/env bash
# The example session of README.md, run as a user would type it: each "$ " line is a command,
# the lines up to the next one are what it prints. Every command runs with bash in one fresh
# folder, dupsnoop on the PATH, and its output must be the lines shown, byte for byte.
#   readme_example_test.sh README PROGRAM
set -euo pipefail
readme=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The code block after the marker, up to its closing fence.
awk '/^<!-- example session/ { marked = 1; next }
     marked && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" >"$work/expected"
grep -q '^\$ ' "$work/expected" || { echo "FAIL: no example session in $readme" >&2; exit 1; }

mkdir "$work/bin" "$work/session"
ln -s "$(realpath "$program")" "$work/bin/dupsnoop"
: >"$work/actual"
while IFS= read -r line; do
  [[ $line == '$ '* ]] || continue
  printf '%s\n' "$line" >>"$work/actual"
  (cd "$work/session" && env -u NO_COLOR PATH="$work/bin:$PATH" bash -c "${line#\$ }" \
    </dev/null >>"$work/actual" 2>&1) || echo "(exit code $?)" >>"$work/actual"
done <"$work/expected"

if ! diff -u "$work/expected" "$work/actual"; then
  echo "FAIL: the README's example session prints otherwise (- README, + real run)" >&2
  exit 1
fi
echo "README example session: $(grep -c '^\$ ' "$work/expected") commands, as shown"
