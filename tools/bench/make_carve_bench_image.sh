#!/bin/sh
# Makes an image for timing the deep scan: random bytes (no partition table, no file system) with
# real files written at sector boundaries, odd and even, each followed by random bytes again. Needs
# openssl (the random bytes are an AES-CTR key stream, the same every time) and python3.
#
#   tools/bench/make_carve_bench_image.sh IMAGE [SIZE_MIB] [FILES]
#
# The defaults make a 2 GiB image holding 300 files, taken in turn from tests/fixtures/carve_src and
# tests/fixtures/samples. IMAGE.manifest lists every file placed, one per line:
#   first sector <TAB> size <TAB> sha256 <TAB> source file
# Time and score, for example (the image is read once first, so that both runs find it in memory):
#   cat IMAGE >/dev/null
#   time korvane-bench --mode advance --recover OUT_K IMAGE >/dev/null
#   time photorec /log /d OUT_P/f /cmd IMAGE partition_none,options,paranoid,fileopt,everything,enable,wholespace,search
#   python3 tools/bench/score_carve_bench.py IMAGE.manifest OUT_K OUT_P
set -eu

IMAGE=${1:?usage: make_carve_bench_image.sh IMAGE [SIZE_MIB] [FILES]}
SIZE_MIB=${2:-2048}
FILES=${3:-300}
HERE=$(cd "$(dirname "$0")" && pwd)
FIXTURES=$HERE/../../tests/fixtures

for tool in openssl python3; do
  command -v "$tool" >/dev/null || { echo "make_carve_bench_image: missing $tool" >&2; exit 1; }
done

rm -f "$IMAGE"
openssl enc -aes-128-ctr -K 6b6f7276616e652d62656e6368000001 -iv 00000000000000000000000000000000 \
  -in /dev/zero 2>/dev/null | head -c $((SIZE_MIB * 1024 * 1024)) >"$IMAGE"

python3 - "$IMAGE" "$FILES" "$FIXTURES" <<'EOF'
import hashlib, os, random, sys
image, count, fixtures = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sector = 512
sources = []
for folder in ("carve_src", "samples"):
    path = os.path.join(fixtures, folder)
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        if name.startswith(".") or name.endswith(".sh") or not os.path.isfile(full):
            continue
        sources.append((os.path.join(folder, name), open(full, "rb").read()))
size = os.path.getsize(image)
sectors = size // sector
rng = random.Random(20240301)
# Spread the files over the image: one slot per file, the file at a random sector of its slot (the
# first sector of the image is left alone, so no partition table or boot sector appears there).
slot = (sectors - 1) // count
placed = []
with open(image, "r+b") as out:
    for i in range(count):
        name, data = sources[i % len(sources)]
        need = (len(data) + sector - 1) // sector
        if need + 1 >= slot:
            continue
        first = 1 + i * slot + rng.randrange(0, slot - need - 1)
        out.seek(first * sector)
        out.write(data)
        placed.append((first, len(data), hashlib.sha256(data).hexdigest(), name))
with open(image + ".manifest", "w") as manifest:
    for first, length, digest, name in placed:
        manifest.write("%d\t%d\t%s\t%s\n" % (first, length, digest, name))
print("%s: %d MiB, %d files placed" % (image, size >> 20, len(placed)))
EOF
