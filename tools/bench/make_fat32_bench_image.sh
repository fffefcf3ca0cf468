#!/bin/sh
# Makes a FAT32 image for timing the Undelete scan: a tree of folders full of small files with long
# names, of which some files and some whole folders are deleted afterwards. Needs mkfs.fat, mtools
# and python3; no root, no loop device.
#
#   tools/bench/make_fat32_bench_image.sh IMAGE [SIZE_MIB] [TOP_FOLDERS] [SUBFOLDERS] [FILES_PER_FOLDER]
#
# The defaults make a 400 MiB volume with 100 x 10 folders of 55 files each: 56,100 files and
# folders, about one in ten files deleted and five folders deleted with everything in them.
# Compare, for example:
#   time korvane-bench --mode undelete --list IMAGE >/dev/null
#   time fls -r -d IMAGE >/dev/null
set -eu

IMAGE=${1:?usage: make_fat32_bench_image.sh IMAGE [SIZE_MIB] [TOP_FOLDERS] [SUBFOLDERS] [FILES_PER_FOLDER]}
SIZE_MIB=${2:-400}
TOP=${3:-100}
SUB=${4:-10}
FILES=${5:-55}

for tool in mkfs.fat mcopy mdel mdeltree python3; do
  command -v "$tool" >/dev/null || { echo "make_fat32_bench_image: missing $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fat32_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The tree: top_NNN/folder with a long name NN/file NNN with a long name.txt, 200..4000 bytes each,
# contents fixed by their path so the image is the same every time.
python3 - "$WORK/tree" "$TOP" "$SUB" "$FILES" <<'EOF'
import hashlib, os, sys
root, top, sub, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for t in range(top):
    for s in range(sub):
        folder = os.path.join(root, "top_%03d" % t, "folder with a long name %02d" % s)
        os.makedirs(folder)
        for f in range(files):
            name = "file %03d with a long name.txt" % f
            seed = hashlib.sha256(("%d/%d/%d" % (t, s, f)).encode()).digest()
            size = 200 + int.from_bytes(seed[:2], "little") % 3800
            line = (seed.hex() + "\n").encode()
            with open(os.path.join(folder, name), "wb") as out:
                out.write((line * (size // len(line) + 1))[:size])
EOF

rm -f "$IMAGE"
mkfs.fat -C -F 32 -s 8 -n BENCH32 -i 4B425348 "$IMAGE" $((SIZE_MIB * 1024)) >/dev/null
export MTOOLS_SKIP_CHECK=1
mcopy -s -Q -i "$IMAGE" "$WORK/tree"/* ::/

# Deletions: every file whose number ends in 7, and five whole folders.
t=0
while [ "$t" -lt "$TOP" ]; do
  s=0
  while [ "$s" -lt "$SUB" ]; do
    mdel -i "$IMAGE" "$(printf '::/top_%03d/folder with a long name %02d/file ??7 with a long name.txt' "$t" "$s")"
    s=$((s + 1))
  done
  t=$((t + 1))
done
for t in 1 23 45 67 89; do
  [ "$t" -lt "$TOP" ] && mdeltree -i "$IMAGE" "$(printf '::/top_%03d/folder with a long name 03' "$t")"
done
echo "$IMAGE: $((TOP + TOP * SUB + TOP * SUB * FILES)) files and folders written"
