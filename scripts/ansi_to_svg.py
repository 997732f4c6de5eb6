#!/usr/bin/env python3
"""Renders a terminal screen captured with its colours (tmux capture-pane -e -p) as an SVG.

    ansi_to_svg.py COLUMNS ROWS < capture.txt > screen.svg

Each cell is drawn in the VGA text palette: its background as a rectangle, its character in a
monospaced font, runs of one colour together. Understands the SGR codes a terminal keeps (reset,
bold, reverse, the 8 and 16 colours, 256 colours and direct RGB); other escapes are dropped.
"""

import re
import sys
from xml.sax.saxutils import escape

# The VGA text palette, in the order of the ANSI colours (black, red, green, yellow, blue,
# magenta, cyan, white), then their bright forms.
NORMAL = ["#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa"]
BRIGHT = ["#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff"]
DEFAULT_FG = NORMAL[7]
DEFAULT_BG = NORMAL[0]

CELL_WIDTH = 10
CELL_HEIGHT = 20
FONT_SIZE = 16.6  # DejaVu Sans Mono advances 0.602 em: 10 px, one cell

ESCAPE = re.compile(r"\x1b\[([0-9;]*)([A-Za-z])|\x1b[()][0-9A-Za-z]|\x1b.")


def colour_256(n):
    if n < 8:
        return NORMAL[n]
    if n < 16:
        return BRIGHT[n - 8]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return "#%02x%02x%02x" % (steps[n // 36], steps[n // 6 % 6], steps[n % 6])
    grey = 8 + (n - 232) * 10
    return "#%02x%02x%02x" % (grey, grey, grey)


class Pen:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None  # None: the default
        self.bg = None
        self.bold = False
        self.reverse = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = ("ansi", c - 30)
            elif 90 <= c <= 97:
                self.fg = ("rgb", BRIGHT[c - 90])
            elif 40 <= c <= 47:
                self.bg = ("rgb", NORMAL[c - 40])
            elif 100 <= c <= 107:
                self.bg = ("rgb", BRIGHT[c - 100])
            elif c == 39:
                self.fg = None
            elif c == 49:
                self.bg = None
            elif c in (38, 48) and i + 1 < len(codes):
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    value = ("rgb", colour_256(codes[i + 2]))
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    value = ("rgb", "#%02x%02x%02x" % tuple(codes[i + 2:i + 5]))
                    i += 4
                else:
                    value = None
                if c == 38:
                    self.fg = value
                else:
                    self.bg = value
            i += 1

    def colours(self):
        if self.fg is None:
            fg = BRIGHT[7] if self.bold else DEFAULT_FG
        elif self.fg[0] == "ansi":
            # A bold one of the eight is its bright form, as on a DOS screen.
            fg = (BRIGHT if self.bold else NORMAL)[self.fg[1]]
        else:
            fg = self.fg[1]
        bg = DEFAULT_BG if self.bg is None else self.bg[1]
        return (bg, fg) if self.reverse else (fg, bg)


def parse(text, columns, rows):
    """The grid of cells: rows of [character, foreground, background]."""
    grid = [[[" ", DEFAULT_FG, DEFAULT_BG] for _ in range(columns)] for _ in range(rows)]
    pen = Pen()
    for r, line in enumerate(text.split("\n")[:rows]):
        col = 0
        pos = 0
        for match in ESCAPE.finditer(line):
            col = put(grid[r], col, line[pos:match.start()], pen)
            if match.group(2) == "m":
                pen.apply(match.group(1))
            pos = match.end()
        put(grid[r], col, line[pos:], pen)
    return grid


def put(row, col, text, pen):
    fg, bg = pen.colours()
    for ch in text:
        if ch == "\r" or col >= len(row):
            continue
        row[col] = [ch, fg, bg]
        col += 1
    return col


def runs(cells, key):
    """(start, end, value) for the stretches of cells with the same key."""
    start = 0
    for i in range(1, len(cells) + 1):
        if i == len(cells) or key(cells[i]) != key(cells[start]):
            yield start, i, key(cells[start])
            start = i


def render(grid, columns, rows):
    width, height = columns * CELL_WIDTH, rows * CELL_HEIGHT
    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (width, height, width, height),
        '<rect width="100%%" height="100%%" fill="%s"/>' % DEFAULT_BG,
        '<g font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" font-size="%s" '
        'xml:space="preserve">' % FONT_SIZE,
    ]
    for r, row in enumerate(grid):
        y = r * CELL_HEIGHT
        for start, end, bg in runs(row, lambda cell: cell[2]):
            if bg != DEFAULT_BG:
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                           % (start * CELL_WIDTH, y, (end - start) * CELL_WIDTH, CELL_HEIGHT, bg))
        baseline = y + CELL_HEIGHT - 4
        for start, end, fg in runs(row, lambda cell: cell[1]):
            text = "".join(cell[0] for cell in row[start:end])
            if not text.strip():
                continue
            out.append('<text x="%d" y="%d" fill="%s" textLength="%d" lengthAdjust="spacingAndGlyphs">'
                       '%s</text>' % (start * CELL_WIDTH, baseline, fg, (end - start) * CELL_WIDTH,
                                      escape(text)))
    out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: ansi_to_svg.py COLUMNS ROWS < capture > screen.svg")
    columns, rows = int(sys.argv[1]), int(sys.argv[2])
    text = sys.stdin.buffer.read().decode("utf-8", errors="replace")
    sys.stdout.write(render(parse(text, columns, rows), columns, rows))


if __name__ == "__main__":
    main()
