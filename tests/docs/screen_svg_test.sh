#!/usr/bin/env bash
# scripts/ansi_to_svg.py on a small capture: every cell where its colours put it, the default
# colours where none is set, text escaped for XML, and well-formed SVG.
#   screen_svg_test.sh SOURCE_DIR
# Exit code 77 (a skip) when python3 is not installed.
set -euo pipefail
source=$1
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }

# Row 1: "AB" yellow on blue (as the program draws), then " <&" in the defaults to the end.
# Row 2: bold red on 256-colour 21, then reverse video of the defaults.
printf '\e[93;44mAB\e[0m <&\n\e[1;31m\e[48;5;21mC\e[0m\e[7mD\e[27m\n' |
  python3 "$source/scripts/ansi_to_svg.py" 6 2 | python3 -c '
import sys
import xml.etree.ElementTree as ET
raw = sys.stdin.read()
assert "&lt;&amp;" in raw, raw
svg = ET.fromstring(raw)
ns = "{http://www.w3.org/2000/svg}"
assert svg.tag == ns + "svg" and svg.get("width") == "60" and svg.get("height") == "40", svg.attrib
rects = [(r.get("x"), r.get("y"), r.get("width"), r.get("fill")) for r in svg.iter(ns + "rect")]
texts = [(t.get("x"), t.get("y"), t.get("fill"), t.text) for t in svg.iter(ns + "text")]
expected_rects = [
    (None, None, "100%", "#000000"),   # the screen, in the default background
    ("0", "0", "20", "#0000aa"),       # AB on blue
    ("0", "20", "10", "#0000ff"),      # C on colour 21
    ("10", "20", "10", "#aaaaaa"),     # D reversed: the default foreground behind it
]
expected_texts = [
    ("0", "16", "#ffff55", "AB"),
    ("20", "16", "#aaaaaa", " <& "),
    ("0", "36", "#ff5555", "C"),       # bold red is bright red
    ("10", "36", "#000000", "D"),
]
assert rects == expected_rects, rects
assert texts == expected_texts, texts
print("ansi_to_svg: cells, colours and escaping as expected")
'
