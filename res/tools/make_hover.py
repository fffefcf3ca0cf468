#!/usr/bin/env python3
"""Makes each *_hover.svg from its normal picture, so that the two never drift apart.

    res/tools/make_hover.py            (rewrites res/images/*_hover.svg)

A hover picture is the same drawing, brighter (every colour of the palette one step lighter, the navy
outline a little lighter too) with the green of the hover text, RGB(80,200,100), added:
- round buttons (the navigation buttons, help, the small dialog buttons) get a green rim;
- free-standing pictures (the four modes, home, search) get a soft green disc with a green ring behind
  them; the folder of Browse, too wide for a ring at 20 px, gets the soft disc alone.
The normal pictures are the hand-drawn sources; edit those and run this again.
"""
import os
import re
import sys

GREEN = "#50c864"

# Normal colour -> hover colour. Applied in one pass, so no colour is changed twice.
BRIGHTER = {
    "#003060": "#0b4a85",
    "#2f78c4": "#4a94dc",
    "#6fa8dc": "#8cc0ee",
    "#d6e8f8": "#eaf4fd",
    "#c3d3e3": "#d5e2ee",
    "#f28c28": "#f9a447",
    "#ffb25e": "#ffc47e",
    "#ffc27e": "#ffd29e",
    "#e67a1c": "#f28c28",
}

# Picture -> (kind, centre x, centre y, radius of the glow or of the rim).
PICTURES = {
    "mode_partition": ("glow", 32, 32, 30.5),
    "mode_unformat": ("glow", 32, 32, 30.5),
    "mode_undelete": ("glow", 32, 32, 30.5),
    "mode_advance": ("glow", 32, 32, 30.5),
    "next": ("rim", 24, 24, 21),
    "back": ("rim", 24, 24, 21),
    "recover": ("rim", 24, 24, 21),
    "restart": ("rim", 24, 24, 21),
    "help": ("rim", 16, 16, 13.5),
    "home": ("glow", 16, 16, 15),
    "search": ("glow", 16, 16, 15),
    "cancel": ("rim", 10, 10, 8.75),
    "ok": ("rim", 10, 10, 8.75),
    "pause": ("rim", 10, 10, 8.75),
    "resume": ("rim", 10, 10, 8.75),
    "stop": ("rim", 10, 10, 8.75),
    "browse": ("tint", 10, 10, 10),
}


def Brighter(text):
    return re.sub(r"#[0-9a-f]{6}\b", lambda m: BRIGHTER.get(m.group(0), m.group(0)), text)


def Fmt(value):
    return ("%g" % value)


def MakeHover(name, source):
    kind, cx, cy, r = PICTURES[name]
    first_line_end = source.index("\n", source.index("<!--"))
    comment = source[source.index("<!--"):first_line_end]
    if not comment.endswith("-->"):
        sys.exit("%s: the first comment must fit on one line" % name)
    text = source.replace(comment, comment[:-4].rstrip() + " Under the mouse: brighter, with a green %s. -->"
                          % kind, 1)
    text = Brighter(text)
    if kind == "rim":
        # The button's own outline turns green and a little wider.
        disc = re.compile(r'(<circle cx="%s" cy="%s" r="%s"[^>]*?)stroke="#0b4a85" stroke-width="([0-9.]+)"'
                          % (Fmt(cx), Fmt(cy), Fmt(r)))
        text, n = disc.subn(lambda m: '%sstroke="%s" stroke-width="%s"'
                            % (m.group(1), GREEN, Fmt(float(m.group(2)) + 0.5)), text, count=1)
        if n != 1:
            sys.exit("%s: no round button outline at %s,%s r=%s" % (name, cx, cy, r))
    else:
        # A soft green disc, with a ring unless it is a tint alone, behind everything else.
        if kind == "tint":
            glow = ('<circle cx="%s" cy="%s" r="%s" fill="%s" fill-opacity="0.35"/>'
                    % (Fmt(cx), Fmt(cy), Fmt(r), GREEN))
        else:
            stroke = 2 if r > 20 else 1.5
            glow = ('<circle cx="%s" cy="%s" r="%s" fill="%s" fill-opacity="0.22" stroke="%s" stroke-width="%s"/>'
                    % (Fmt(cx), Fmt(cy), Fmt(r - stroke / 2), GREEN, GREEN, Fmt(stroke)))
        match = re.search(r"\n(\s*)<g [^>]*>\n", text)
        if not match:
            sys.exit("%s: no drawing group" % name)
        indent = match.group(1)
        text = text[:match.start()] + "\n" + indent + glow + match.group(0) + text[match.end():]
    return text


def main():
    images = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "images")
    for name in PICTURES:
        with open(os.path.join(images, name + ".svg"), encoding="utf-8") as f:
            source = f.read()
        with open(os.path.join(images, name + "_hover.svg"), "w", encoding="utf-8") as f:
            f.write(MakeHover(name, source))


if __name__ == "__main__":
    main()
