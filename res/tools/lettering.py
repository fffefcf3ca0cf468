#!/usr/bin/env python3
"""Lettering of the banner: our own monoline letters, drawn as stroked paths.

The banner's words are paths rather than <text>, so that they look the same on every machine whatever
fonts it has. Each letter below is drawn on a grid where the baseline is y = 0, capitals reach y = -10,
small letters y = -7.5 and descenders y = 3, and is meant to be stroked with round caps and joins. The
program prints the path data of a line of text, letters placed side by side:

    res/tools/lettering.py "Korvane"            -> d="..." and the width of the line in grid units

Paste the result into banner.svg inside a <path> whose transform scales the grid to pixels. Only the
commands M, L, H, V, C and Z with absolute coordinates are used, so moving a letter is adding to x.
"""
import re
import sys

GLYPHS = {
    # capitals
    "A": (8.0, "M0 0 L4 -10 L8 0 M1.5 -3.5 H6.5"),
    "D": (7.5, "M0 -10 V0 H3 C6 0 7.5 -2.2 7.5 -5 C7.5 -7.8 6 -10 3 -10 Z"),
    "F": (6.0, "M6 -10 H0 V0 M0 -5.2 H5"),
    "K": (7.0, "M0 -10 V0 M6.6 -10 L0.6 -4 M2.6 -5.9 L7 0"),
    "N": (7.0, "M0 0 V-10 L7 0 V-10"),
    "R": (7.0, "M0 0 V-10 H3.8 C6.1 -10 7 -8.7 7 -7.3 C7 -5.9 6.1 -4.6 3.8 -4.6 H0 M3.8 -4.6 L7 0"),
    "S": (6.8, "M6.3 -8.6 C5.7 -9.5 4.6 -10 3.4 -10 C1.6 -10 0.4 -9 0.4 -7.5 C0.4 -4.6 6.8 -5.6 6.8 -2.5"
               " C6.8 -0.9 5.4 0 3.5 0 C2.1 0 0.9 -0.5 0.1 -1.6"),
    "T": (7.0, "M0 -10 H7 M3.5 -10 V0"),
    # small letters
    "a": (6.6, "M6.6 -7.5 V0 M6.6 -3.75 C6.6 -5.9 5.2 -7.5 3.3 -7.5 C1.4 -7.5 0 -5.9 0 -3.75 C0 -1.6 1.4 0"
               " 3.3 0 C5.2 0 6.6 -1.6 6.6 -3.75"),
    "c": (6.2, "M6.2 -6 C5.6 -7 4.6 -7.5 3.5 -7.5 C1.5 -7.5 0 -5.9 0 -3.75 C0 -1.6 1.5 0 3.5 0"
               " C4.6 0 5.6 -0.5 6.2 -1.5"),
    "d": (6.6, "M6.6 -10 V0 M6.6 -3.75 C6.6 -5.9 5.2 -7.5 3.3 -7.5 C1.4 -7.5 0 -5.9 0 -3.75 C0 -1.6 1.4 0"
               " 3.3 0 C5.2 0 6.6 -1.6 6.6 -3.75"),
    "e": (6.8, "M0.2 -3.8 H6.8 C6.8 -6 5.4 -7.5 3.5 -7.5 C1.5 -7.5 0 -5.9 0 -3.75 C0 -1.6 1.5 0 3.6 0"
               " C4.8 0 5.8 -0.5 6.5 -1.4"),
    "f": (4.4, "M4.4 -9.7 C4 -9.9 3.6 -10 3.2 -10 C2.2 -10 1.7 -9.3 1.7 -8.2 V0 M0 -7.5 H4"),
    "n": (6.0, "M0 -7.5 V0 M0 -4.2 C0 -6.3 1.4 -7.5 3.1 -7.5 C4.9 -7.5 6 -6.4 6 -4.4 V0"),
    "o": (7.0, "M3.5 -7.5 C5.5 -7.5 7 -5.9 7 -3.75 C7 -1.6 5.5 0 3.5 0 C1.5 0 0 -1.6 0 -3.75"
               " C0 -5.9 1.5 -7.5 3.5 -7.5 Z"),
    "r": (4.4, "M0 -7.5 V0 M0 -4.2 C0 -6.3 1.4 -7.5 3.2 -7.5 C3.7 -7.5 4.1 -7.4 4.4 -7.2"),
    "t": (4.2, "M1.7 -9.6 V-1.6 C1.7 -0.5 2.3 0 3.3 0 H4.2 M0 -7.5 H4"),
    "v": (6.4, "M0 -7.5 L3.2 0 L6.4 -7.5"),
    "x": (6.0, "M0 -7.5 L6 0 M6 -7.5 L0 0"),
    "y": (6.4, "M0 -7.5 L3.2 0 M6.4 -7.5 L3.2 0 L2.4 1.8 C2 2.6 1.4 3 0.4 3"),
    # figures and marks
    "2": (6.4, "M0.5 -8 C1 -9.3 2.2 -10 3.4 -10 C5.1 -10 6.2 -8.9 6.2 -7.3 C6.2 -5.8 5.3 -4.8 4.1 -3.8"
               " L0.2 0 H6.4"),
    "3": (6.4, "M0.6 -10 H6 L3.1 -6 C5.1 -6 6.4 -4.8 6.4 -3 C6.4 -1.1 5 0 3.2 0 C1.9 0 0.9 -0.5 0.2 -1.5"),
    ",": (0.8, "M0.8 -0.4 L0 1.8"),
    " ": (2.2, ""),
}

TOKEN = re.compile(r"[MLHVCZ]|-?\d+(?:\.\d+)?")


def Shift(path, dx):
    """The path moved dx to the right (absolute commands only)."""
    out = []
    command = None
    index = 0  # position of the number within its command's pair of coordinates
    for token in TOKEN.findall(path):
        if token.isalpha():
            command = token
            index = 0
            out.append(token)
            continue
        value = float(token)
        if command == "H" or (command in "MLC" and index % 2 == 0):
            value += dx
        index += 1
        out.append(("%.2f" % value).rstrip("0").rstrip("."))
    return " ".join(out)


def Line(text, spacing):
    """Path data of a line of text and its width in grid units; spacing is added between letters."""
    x = 0.0
    parts = []
    for i, ch in enumerate(text):
        width, path = GLYPHS[ch]
        if path:
            parts.append(Shift(path, x))
        x += width
        if i + 1 < len(text):
            x += spacing
    return " ".join(parts), x


if __name__ == "__main__":
    spacing = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    data, width = Line(sys.argv[1], spacing)
    print('d="%s"' % data)
    print("width %.2f" % width)
