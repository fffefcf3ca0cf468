#!/bin/sh
# Makes an NTFS image for timing the Undelete scan and the recovery of deleted files: a tree of
# folders full of files (most small enough to stay in their MFT records, some of several clusters,
# a few large), of which some files and some whole folders are deleted afterwards. Needs root for
# the ntfs-3g FUSE mount, mkntfs (ntfs-3g package) and python3.
#
#   sudo tools/bench/make_ntfs_bench_image.sh IMAGE [SIZE_MIB] [TOP_FOLDERS] [SUBFOLDERS] [FILES_PER_FOLDER]
#
# The defaults make a 2 GiB volume with 60 x 10 folders of 100 files each: 60,660 files and folders
# (as many MFT records), one file in ten deleted and six folders deleted with everything in them.
# Compare, for example:
#   time korvane-bench --mode undelete --list IMAGE >/dev/null
#   time fls -r -d IMAGE >/dev/null
set -eu

IMAGE=${1:?usage: make_ntfs_bench_image.sh IMAGE [SIZE_MIB] [TOP_FOLDERS] [SUBFOLDERS] [FILES_PER_FOLDER]}
SIZE_MIB=${2:-2048}
TOP=${3:-60}
SUB=${4:-10}
FILES=${5:-100}

NAME=make_ntfs_bench_image
. "$(dirname "$0")/ntfs_bench_common.sh"
bench_prepare

rm -f "$IMAGE"
truncate -s "${SIZE_MIB}M" "$IMAGE"
mkntfs -F -Q -q -s 512 -c 4096 -L BenchNTFS "$IMAGE" >/dev/null 2>&1
ntfs-3g "$IMAGE" "$MNT"

# The tree: top_NN/folder NN/file NNN.txt. Sizes from the path: 70 in 100 files of 100..900 bytes
# (kept in their records), 29 of 4..64 KiB, 1 of 256 KiB. Contents fixed by the path.
python3 - "$MNT" "$TOP" "$SUB" "$FILES" <<'EOF'
import hashlib, os, sys
root, top, sub, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for t in range(top):
    for s in range(sub):
        folder = os.path.join(root, "top_%02d" % t, "folder %02d" % s)
        os.makedirs(folder)
        for f in range(files):
            seed = hashlib.sha256(("%d/%d/%d" % (t, s, f)).encode()).digest()
            pick = f % 100
            r = int.from_bytes(seed[:4], "little")
            size = 100 + r % 800 if pick < 70 else (4096 + r % 61440 if pick < 99 else 262144)
            line = (seed.hex() + "\n").encode()
            with open(os.path.join(folder, "file %03d.txt" % f), "wb") as out:
                out.write((line * (size // len(line) + 1))[:size])
EOF

# Deletions: every file whose number ends in 7, and six whole folders.
python3 - "$MNT" "$TOP" "$SUB" "$FILES" <<'EOF'
import os, shutil, sys
root, top, sub, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for t in range(top):
    for s in range(sub):
        for f in range(7, files, 10):
            os.remove(os.path.join(root, "top_%02d" % t, "folder %02d" % s, "file %03d.txt" % f))
for t in (1, 12, 23, 34, 45, 56):
    if t < top:
        shutil.rmtree(os.path.join(root, "top_%02d" % t, "folder 03"))
EOF

bench_unmount "$IMAGE"
echo "$IMAGE: $((TOP + TOP * SUB + TOP * SUB * FILES)) files and folders written"
