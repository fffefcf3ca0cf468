#!/bin/sh
# Makes two FAT32 images for timing the recovery job (korvane-bench --mode undelete --recover DIR):
#   DIR/large.img  one deleted 1 GiB file of random bytes, contiguous (DIR/big.bin holds its bytes)
#   DIR/small.img  20,000 deleted files of 1..16 KiB in 10 folders (DIR/tree holds their bytes)
# Needs mkfs.fat, mtools and python3; no root, no loop device. Compare, for example:
#   time korvane-bench --mode undelete --list DIR/large.img >/dev/null      (the scan alone)
#   time korvane-bench --mode undelete --recover OUT DIR/large.img >/dev/null
#   time dd if=DIR/large.img of=OUT/big bs=4M iflag=skip_bytes,count_bytes skip=OFFSET count=1073741824
#   time cp -r DIR/tree OUT/tree
set -eu

DIR=${1:?usage: make_recover_bench_images.sh DIR}
for tool in mkfs.fat mcopy mdel python3; do
  command -v "$tool" >/dev/null || { echo "make_recover_bench_images: missing $tool" >&2; exit 1; }
done
mkdir -p "$DIR"
cd "$DIR"
export MTOOLS_SKIP_CHECK=1

rm -f large.img big.bin
head -c $((1024 * 1024 * 1024)) /dev/urandom > big.bin
mkfs.fat -C -F 32 -s 8 -n LARGE large.img $((1536 * 1024)) >/dev/null
mcopy -i large.img big.bin ::/BIG.BIN
mdel -i large.img ::/BIG.BIN

rm -rf small.img tree
mkdir tree
python3 - <<'PY'
import hashlib, os
for d in range(10):
    folder = "tree/d%02d" % d
    os.makedirs(folder)
    for f in range(2000):
        seed = hashlib.sha256(b"%d/%d" % (d, f)).digest()
        size = 1024 + int.from_bytes(seed[:2], "little") % (15 * 1024)
        with open(os.path.join(folder, "file%04d.bin" % f), "wb") as out:
            out.write((seed * (size // 32 + 1))[:size])
PY
mkfs.fat -C -F 32 -s 8 -n SMALL small.img $((1024 * 1024)) >/dev/null
mcopy -s -Q -i small.img tree/* ::/
for d in 00 01 02 03 04 05 06 07 08 09; do mdel -i small.img "::/d$d/*.bin"; done
echo "$DIR: large.img (1 GiB file at cluster 3), small.img (20,000 files)"
