#!/usr/bin/env python3
"""Recovers every fixture image in every mode and checks each file reported ok against what was written.

    fixture_sweep.py [--bench PATH] [--fixtures DIR] [--modes undelete,unformat,advance,partition,...]
                     [--only NAME[,NAME...]] [--jobs N] [--show-wrong] [--work DIR]

For every image that has a manifest (oracle/NAME.sha256), every drive row that korvane-bench lists
and every mode asked for, it runs `korvane-bench --mode MODE --row N --recover DIR IMAGE` and reads
the job's lines; in the partition mode the rows are those the lost-partition search adds. The mode
unformat looks for the file system the volume holds now (`--fs same`); unformat-fat32, unformat-exfat
and unformat-ntfs look for that one, as a user does who says what the volume was before its format. A file reported ok is then compared with the manifest entries of its own name (a
deleted FAT short name's first character, written as '#', matches any; short names match without
case):

    exact   its bytes are those of a file of that name
    wrong   the manifest has files of that name, and its bytes are none of theirs
    other   the manifest has no file of that name (a carved file, a "Candidate(k)" file, an old
            volume label); counted, with `anywhere` telling how many of them hold the exact bytes of
            some file written to the image

A file written beside another of its name ("Rename-NAME", "Rename(2)-NAME", ...) stands for NAME.

Prints one tab-separated line per image, mode and row, then a `total` line per mode. Exits 1 when a
file was reported ok with wrong bytes or a file the scan found has no line in the job's report
(note `lines-missing`), 2 when it could not run.
"""
import argparse
import concurrent.futures
import hashlib
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile

MODES = ("undelete", "unformat", "unformat-fat32", "unformat-exfat", "unformat-ntfs", "advance", "partition")
FIELDS = ("listed", "ok", "exact", "wrong", "other", "anywhere", "stored", "failed", "skipped")


def read_manifest(path):
    by_name = {}
    shas = set()
    with open(path, encoding="utf-8", errors="surrogateescape") as handle:
        for line in handle:
            if line.startswith("#") or not line.strip():
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 6:
                continue
            sha, file_path = cols[3], cols[5]
            name = file_path.rsplit("/", 1)[-1]
            if ":" in name:
                continue  # an alternate data stream: not recovered on its own
            by_name.setdefault(name.lower(), set()).add(sha)
            shas.add(sha)
    return by_name, shas


# The names a file takes when its own is taken in its folder: "Rename-NAME", "Rename(2)-NAME", ...
CLASH_PREFIX = re.compile(r"^rename(\([0-9]+\))?-")


def candidates_for(name, by_name):
    """The manifest hashes of the files a recovered name can stand for."""
    lower = name.lower()
    if lower in by_name:
        return by_name[lower]
    # Written beside a file of its own name: it stands for a file of the name after the prefix.
    unprefixed = CLASH_PREFIX.sub("", lower, count=1)
    if unprefixed != lower:
        return candidates_for(unprefixed, by_name)
    if lower.startswith("#") and len(lower) > 1:
        found = set()
        rest = lower[1:]
        for key, shas in by_name.items():
            if len(key) == len(lower) and key[1:] == rest:
                found |= shas
        return found or None
    return None


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def rows_of(bench, image, mode=None):
    args = [bench, "--mode", "partition", image] if mode == "partition" else [bench, image]
    out = subprocess.run(args, capture_output=True, check=False)
    rows = []
    for line in out.stdout.decode("utf-8", "surrogateescape").splitlines():
        cols = line.split("\t")
        if cols and cols[0].isdigit():
            rows.append((int(cols[0]), cols[1]))
    return rows


def run_one(bench, image, mode, row, label, by_name, all_shas, work, show_wrong):
    target = tempfile.mkdtemp(prefix="sweep-", dir=work)
    try:
        base, _, fs = mode.partition("-")
        args = [bench, "--mode", base, "--row", str(row)]
        if base == "unformat":
            args += ["--fs", fs or "same"]
        args += ["--recover", target, image]
        out = subprocess.run(args, capture_output=True, check=False)
        counts = dict.fromkeys(FIELDS, 0)
        wrong = []
        text = out.stdout.decode("utf-8", "surrogateescape")
        if out.returncode != 0 and not text.strip():
            # A mode that does not offer the row (whole disks outside Recover Partition) is no failure.
            if b"no such drive row" in out.stderr:
                return counts, "no-row", wrong
            return counts, "scan-failed", wrong
        for line in text.splitlines():
            cols = line.split("\t")
            if len(cols) < 3 or cols[0] == "summary":
                continue
            counts["listed"] += 1
            status = cols[2]
            if status == "failed":
                counts["failed"] += 1
                continue
            if status == "skipped":
                counts["skipped"] += 1
                continue
            counts["ok"] += 1
            if len(cols) > 3 and cols[3] == "stored":
                counts["stored"] += 1
                continue
            path = os.path.join(target, cols[0])
            if not os.path.isfile(path):
                counts["other"] += 1
                continue
            sha = sha256_of(path)
            expected = candidates_for(os.path.basename(cols[0]), by_name)
            if expected is None:
                counts["other"] += 1
                if sha in all_shas:
                    counts["anywhere"] += 1
            elif sha in expected:
                counts["exact"] += 1
            else:
                counts["wrong"] += 1
                if show_wrong:
                    wrong.append(cols[0])
        # Every file the scan lists has its line in the job's report.
        listing = subprocess.run(args[:-3] + ["--list", image], capture_output=True, check=False)
        files = [line for line in listing.stdout.decode("utf-8", "surrogateescape").splitlines()
                 if len(line.split("\t")) >= 3 and line.split("\t")[0] != "summary" and line.split("\t")[2] != "folder"]
        if len(files) != counts["listed"]:
            return counts, "lines-missing", wrong
        return counts, "", wrong
    finally:
        shutil.rmtree(target, ignore_errors=True)


def sweep_image(bench, fixtures, name, modes, work, show_wrong):
    by_name, all_shas = read_manifest(os.path.join(fixtures, "oracle", name + ".sha256"))
    image = os.path.join(work, name + ".img")
    with lzma.open(os.path.join(fixtures, name + ".img.xz")) as src, open(image, "wb") as dst:
        shutil.copyfileobj(src, dst, 1 << 20)
    results = []
    try:
        drive_rows = rows_of(bench, image)
        for mode in modes:
            for row, label in (rows_of(bench, image, mode) if mode == "partition" else drive_rows):
                counts, note, wrong = run_one(bench, image, mode, row, label, by_name, all_shas, work, show_wrong)
                results.append((name, mode, row, label, counts, note, wrong))
    finally:
        os.unlink(image)
    return results


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(root, "build", "tools", "korvane-bench"))
    parser.add_argument("--fixtures", default=os.path.join(root, "tests", "fixtures"))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--only", default="")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--show-wrong", action="store_true")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()

    modes = [m for m in args.modes.split(",") if m]
    if not os.access(args.bench, os.X_OK) or any(m not in MODES for m in modes):
        print("fixture_sweep: need an executable --bench and modes among " + ",".join(MODES), file=sys.stderr)
        return 2
    names = sorted(f[: -len(".sha256")] for f in os.listdir(os.path.join(args.fixtures, "oracle"))
                   if f.endswith(".sha256") and os.path.exists(os.path.join(args.fixtures, f[: -len(".sha256")] + ".img.xz")))
    if args.only:
        wanted = set(args.only.split(","))
        names = [n for n in names if n in wanted]

    work = tempfile.mkdtemp(prefix="fixture-sweep-", dir=args.work)
    totals = {m: dict.fromkeys(FIELDS, 0) for m in modes}
    any_wrong = False
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = [pool.submit(sweep_image, args.bench, args.fixtures, n, modes, work, args.show_wrong) for n in names]
            print("image\tmode\trow\tlabel\t" + "\t".join(FIELDS) + "\tnote")
            for future in futures:
                for name, mode, row, label, counts, note, wrong in future.result():
                    if note == "no-row":
                        continue
                    print("%s\t%s\t%d\t%s\t%s\t%s" % (name, mode, row, label,
                                                    "\t".join(str(counts[f]) for f in FIELDS), note))
                    for path in wrong:
                        print("  wrong\t" + path)
                    for field in FIELDS:
                        totals[mode][field] += counts[field]
                    any_wrong = any_wrong or counts["wrong"] > 0 or note == "lines-missing"
        for mode in modes:
            print("total\t%s\t\t\t%s\t" % (mode, "\t".join(str(totals[mode][f]) for f in FIELDS)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if any_wrong else 0


if __name__ == "__main__":
    sys.exit(main())
