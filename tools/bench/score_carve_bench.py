#!/usr/bin/env python3
"""Scores carved files against the manifest of make_carve_bench_image.sh.

    score_carve_bench.py IMAGE.manifest DIR [DIR...]

Each DIR holds the files one carver recovered, in any folders below it, each named by its first sector
and an extension: korvane-bench writes "<sector>.<ext>", photorec "f<sector>.<ext>" (or
"f<sector>_<name>.<ext>"). A file counts as found exactly when a file of the directory starts at the
sector where a manifest file was placed and has the same bytes. Prints, per directory: the files
placed, those found exactly, those found at the right place with other bytes, and the files carved
that match no placed file.
"""
import hashlib
import os
import re
import sys

NAME = re.compile(r"^f?(\d+)[._]")


def carved(directory):
    found = {}
    for root, _dirs, files in os.walk(directory):
        for name in files:
            match = NAME.match(name)
            if not match:
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as handle:
                found.setdefault(int(match.group(1)), []).append(hashlib.sha256(handle.read()).hexdigest())
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    placed = {}
    with open(argv[1]) as manifest:
        for line in manifest:
            sector, _size, digest, name = line.rstrip("\n").split("\t")
            placed[int(sector)] = (digest, name)
    for directory in argv[2:]:
        found = carved(directory)
        exact = sum(1 for sector, (digest, _) in placed.items() if digest in found.get(sector, []))
        wrong = sum(1 for sector, (digest, _) in placed.items() if sector in found and digest not in found[sector])
        other = sum(len(digests) for sector, digests in found.items() if sector not in placed)
        print("%s\tplaced=%d\texact=%d\twrong_bytes=%d\tother=%d" % (directory, len(placed), exact, wrong, other))
        missing = [name for sector, (digest, name) in sorted(placed.items()) if digest not in found.get(sector, [])]
        kinds = {}
        for name in missing:
            kinds[os.path.basename(name)] = kinds.get(os.path.basename(name), 0) + 1
        print("\tnot exact: " + ", ".join("%s x%d" % item for item in sorted(kinds.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
