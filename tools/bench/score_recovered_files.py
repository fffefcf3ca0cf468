#!/usr/bin/env python3
"""Scores recovered files against a manifest of the files written (sha256, size, path; tab-separated,
a '#' header line), as make_ntfs_unformat_bench_image.sh and make_ntfs_fragmented_mft_bench_image.sh
write it.

    score_recovered_files.py IMAGE.sha256 DIR [DIR...]

Each DIR holds what one run recovered (korvane-bench --recover DIR, tsk_recover, ...). Prints, per
directory: the files of the manifest, those recovered exactly at their own path, those whose exact
bytes were recovered anywhere (a file whose folder was lost lands elsewhere), and the files written.
"""
import hashlib
import os
import sys


def manifest(path):
    rows = []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("#") or not line.strip():
                continue
            sha, size, name = line.rstrip("\n").split("\t")
            rows.append((sha, int(size), name))
    return rows


def recovered(directory):
    by_path = {}
    for root, _dirs, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as handle:
                by_path["/" + os.path.relpath(path, directory)] = hashlib.sha256(handle.read()).hexdigest()
    return by_path


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rows = manifest(sys.argv[1])
    for directory in sys.argv[2:]:
        got = recovered(directory)
        shas = set(got.values())
        exact = sum(1 for sha, _size, name in rows if got.get(name) == sha)
        anywhere = sum(1 for sha, _size, _name in rows if sha in shas)
        print("%s\tmanifest=%d\texact=%d\texact_anywhere=%d\twritten=%d" % (directory, len(rows), exact, anywhere, len(got)))


if __name__ == "__main__":
    main()
