#!/bin/sh
# Makes an NTFS image for timing the Unformat rebuild and scan: a populated NTFS volume that mkntfs
# then quick-formats again, as a user would by mistake, plus a manifest of the files written before
# the format (sha256, size, path; tab-separated) to count what each tool gives back exactly. Needs
# root for the ntfs-3g FUSE mount, mkntfs (ntfs-3g package) and python3.
#
#   sudo tools/bench/make_ntfs_unformat_bench_image.sh IMAGE [SIZE_MIB] [TOP_FOLDERS] [SUBFOLDERS] [FILES_PER_FOLDER]
#
# The defaults make a 4 GiB volume with 30 x 10 folders of 50 files each (15,000 files: 70 in 100 of
# 100..900 bytes, kept in their records, 29 of 4..64 KiB, 1 of 1 MiB) and three files of 64 MiB.
# The manifest is IMAGE.sha256. Compare, for example:
#   time korvane-bench --mode unformat --fs ntfs --recover OUT IMAGE
#   time photorec /log /d OUT /cmd IMAGE partition_none,options,paranoid,fileopt,everything,enable,wholespace,search
#   time tsk_recover -e IMAGE OUT
set -eu

IMAGE=${1:?usage: make_ntfs_unformat_bench_image.sh IMAGE [SIZE_MIB] [TOP_FOLDERS] [SUBFOLDERS] [FILES_PER_FOLDER]}
SIZE_MIB=${2:-4096}
TOP=${3:-30}
SUB=${4:-10}
FILES=${5:-50}

NAME=make_ntfs_unformat_bench_image
. "$(dirname "$0")/ntfs_bench_common.sh"
bench_prepare

rm -f "$IMAGE"
truncate -s "${SIZE_MIB}M" "$IMAGE"
mkntfs -F -Q -q -s 512 -c 4096 -L OldNTFS "$IMAGE" >/dev/null 2>&1
ntfs-3g "$IMAGE" "$MNT"

# top_NN/folder NN/file NNN.txt, contents fixed by the path, and big/big N.bin.
python3 - "$MNT" "$TOP" "$SUB" "$FILES" "$IMAGE.sha256" <<'EOF'
import hashlib, os, sys
root, top, sub, files, manifest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rows = []
def write(path, data):
    with open(os.path.join(root, path), "wb") as out:
        out.write(data)
    rows.append("%s\t%d\t/%s" % (hashlib.sha256(data).hexdigest(), len(data), path))
for t in range(top):
    for s in range(sub):
        folder = os.path.join("top_%02d" % t, "folder %02d" % s)
        os.makedirs(os.path.join(root, folder))
        for f in range(files):
            seed = hashlib.sha256(("%d/%d/%d" % (t, s, f)).encode()).digest()
            pick = f % 100
            r = int.from_bytes(seed[:4], "little")
            size = 100 + r % 800 if pick < 70 else (4096 + r % 61440 if pick < 99 else 1 << 20)
            line = (seed.hex() + "\n").encode()
            write(os.path.join(folder, "file %03d.txt" % f), (line * (size // len(line) + 1))[:size])
os.makedirs(os.path.join(root, "big"))
for b in range(3):
    block = b"".join(hashlib.sha256(b"%d:%d" % (b, i)).digest() for i in range(2048))
    write(os.path.join("big", "big %d.bin" % b), block * (64 * 1024 * 1024 // len(block)))
with open(manifest, "w") as out:
    out.write("# sha256\tsize\tpath\n" + "\n".join(rows) + "\n")
EOF

bench_unmount "$IMAGE"
# The mistake: the same volume quick-formatted again.
mkntfs -F -Q -q -s 512 -c 4096 -L NewNTFS "$IMAGE" >/dev/null 2>&1
echo "$IMAGE: $(($(wc -l < "$IMAGE.sha256") - 1)) files written, then formatted; manifest $IMAGE.sha256"
