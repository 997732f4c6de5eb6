#!/usr/bin/env bash
# The manual page renders without a warning, carries the program's version and names every
# command line that --help names.
#   man_page_test.sh SOURCE_DIR VERSION PROGRAM
# Exit code 77 (a skip) when groff is not installed.
set -euo pipefail
source=$1 version=$2 program=$3
page=$source/doc/dupsnoop.1
command -v groff >/dev/null || { echo "skipped: groff is not installed"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns:"$'\n'"$warnings"
grep -q "^\.TH DUPSNOOP 1 .*\"dupsnoop $version\"" "$page" || fail ".TH does not carry version $version"

text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
for section in NAME SYNOPSIS OPTIONS "APPLYING THE REPORT" "PATHS AND NAMES" LIMITS \
  "THE TERMINAL" ENVIRONMENT "EXIT STATUS" SIGNALS; do
  grep -q "^$section\$" <<<"$text" || fail "no section $section"
done
# Each option of the usage text, and the limit, appear in the page as typed.
for word in $("$program" --help | grep -o -- '--[a-z-]*' | sort -u) "/?" "3,640" NO_COLOR TERM; do
  grep -qF -- "$word" <<<"$text" || fail "the page does not mention $word"
done
echo "manual page: renders, version $version, every option"
