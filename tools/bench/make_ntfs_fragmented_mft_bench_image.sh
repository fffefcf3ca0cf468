#!/bin/sh
# Makes an NTFS image whose MFT grew in many runs, for timing and scoring Unformat on a long-used
# volume: the volume is filled (large fillers, then small ones of 4, 16 and 64 KiB), then in waves a
# few small fillers are deleted and a folder of new files is written, so that the MFT grows into the
# holes one run after another. A manifest of the files written (not the fillers) is kept; then the
# volume is quick-formatted again by mkntfs with the same or another cluster size. Needs root for
# the ntfs-3g FUSE mount, mkntfs (ntfs-3g package) and python3.
#
#   sudo tools/bench/make_ntfs_fragmented_mft_bench_image.sh IMAGE [SIZE_MIB] [WAVES] [FILES_PER_WAVE] [NEW_CLUSTER]
#
# The defaults make a 2 GiB volume with 4096-byte clusters and 40 waves of 240 files (9,600 files:
# two in three of 100..900 bytes, kept in their records, the others of 4..64 KiB), quick-formatted
# again with 4096-byte clusters. Beside IMAGE it leaves IMAGE.sha256 (sha256, size, path of every
# file written; tab-separated) and IMAGE.before, the volume as it was before the format. Compare:
#   korvane-bench --mode undelete --list IMAGE.before          # the Undelete scan before the format
#   korvane-bench --mode unformat --fs ntfs --list IMAGE       # the Unformat scan after it
#   korvane-bench --mode unformat --fs ntfs --recover OUT IMAGE, then the files of OUT against
#   IMAGE.sha256 (tools/bench/score_recovered_files.py)
set -eu

IMAGE=${1:?usage: make_ntfs_fragmented_mft_bench_image.sh IMAGE [SIZE_MIB] [WAVES] [FILES_PER_WAVE] [NEW_CLUSTER]}
SIZE_MIB=${2:-2048}
WAVES=${3:-40}
FILES=${4:-240}
NEW_CLUSTER=${5:-4096}

NAME=make_ntfs_fragmented_mft_bench_image
. "$(dirname "$0")/ntfs_bench_common.sh"
bench_prepare

rm -f "$IMAGE" "$IMAGE.before"
truncate -s "${SIZE_MIB}M" "$IMAGE"
mkntfs -F -Q -q -s 512 -c 4096 -L OldNTFS "$IMAGE" >/dev/null 2>&1
ntfs-3g "$IMAGE" "$MNT"

python3 - "$MNT" "$WAVES" "$FILES" "$IMAGE.sha256" <<'EOF'
import hashlib, os, sys
root, waves, files, manifest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def fill(folder, sizes, limit):
    """Writes fillers of the given sizes in turn until the volume is full or `limit` are made."""
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    made = []
    while len(made) < limit:
        path = os.path.join(root, folder, "f%06d" % len(made))
        size = sizes[len(made) % len(sizes)]
        try:
            with open(path, "wb") as out:
                out.write(bytes(size))
            made.append(path)
        except OSError:
            try:
                os.remove(path)
            except OSError:
                pass
            break
    return made

big = fill("big", [1 << 20], 1 << 30)
small = fill("small", [4096, 4096, 16384, 65536], 1 << 30)
rows = []
for w in range(waves):
    # Free a few fillers spread over the volume, three large ones for the wave's data and small ones
    # that its records and data share.
    for victim in [big[(w * 7919 + i * 104729) % len(big)] for i in range(3)] + \
                  [small[(w * 7919 + i * 104729) % len(small)] for i in range(24)]:
        if os.path.exists(victim):
            os.remove(victim)
    folder = os.path.join("wave%02d" % w)
    os.makedirs(os.path.join(root, folder))
    for f in range(files):
        seed = hashlib.sha256(("%d/%d" % (w, f)).encode()).digest()
        r = int.from_bytes(seed[:4], "little")
        size = 100 + r % 800 if f % 3 else 4096 + r % 61440
        line = (seed.hex() + "\n").encode()
        data = (line * (size // len(line) + 1))[:size]
        path = os.path.join(folder, "file %03d.txt" % f)
        try:
            with open(os.path.join(root, path), "wb") as out:
                out.write(data)
        except OSError:
            continue
        rows.append("%s\t%d\t/%s" % (hashlib.sha256(data).hexdigest(), len(data), path))
    os.sync()
with open(manifest, "w") as out:
    out.write("# sha256\tsize\tpath\n" + "\n".join(rows) + "\n")
EOF

bench_unmount "$IMAGE"
cp --sparse=always "$IMAGE" "$IMAGE.before"
# The mistake: the volume quick-formatted again.
mkntfs -F -Q -q -s 512 -c "$NEW_CLUSTER" -L NewNTFS "$IMAGE" >/dev/null 2>&1
echo "$IMAGE: $(($(wc -l < "$IMAGE.sha256") - 1)) files written, then formatted with $NEW_CLUSTER-byte clusters; manifest $IMAGE.sha256, the volume before the format $IMAGE.before"
