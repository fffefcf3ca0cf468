#!/bin/sh
# korvane-bench's drive rows over two images: each row's description names the image and the
# partition, and an image whose name holds a tab, a line break and a byte that is not UTF-8 keeps
# every row on one line with its four columns.
#   bench_rows_test.sh KORVANE_BENCH FIXTURE_DIR
set -u
bench=$1
fixtures=$(cd "$2" && pwd) || exit 1
for f in disk_mbr.img fat32_bare.img; do
  [ -e "$fixtures/$f" ] || { echo "fixture image $fixtures/$f is missing"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
odd="$tmp/$(printf 'card\tone\n\377.img')"
ln -s "$fixtures/fat32_bare.img" "$odd"
out=$("$bench" "$fixtures/disk_mbr.img" "$odd")
status=$?
fail() { echo "$1"; echo "stdout:"; printf '%s\n' "$out"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
rows=$(printf '%s\n' "$out" | grep -v '^summary' | cut -f1,2,4)
expected=$(printf '%s\n' \
  '0	G:(FAT32)	card\x09one\x0A\xFF.img' \
  '1	C:(FAT32)	disk_mbr.img, partition 1' \
  '2	D:(NTFS)	disk_mbr.img, partition 2' \
  '3	E:(ExFat)	disk_mbr.img, partition 3' \
  '4	F:(FAT32)	disk_mbr.img, partition 5' \
  '5	Hard drive 0	disk_mbr.img' \
  '6	Hard drive 1	card\x09one\x0A\xFF.img')
[ "$rows" = "$expected" ] || fail "unexpected rows (expected:
$expected)"
[ "$(printf '%s\n' "$out" | awk -F'\t' '!/^summary/ && NF != 4' | wc -l)" -eq 0 ] || fail "a row without four columns"
printf '%s\n' "$out" | tail -n 1 | grep -q '^summary	items=7	' || fail "no summary line last"
echo "korvane-bench rows say which image and partition they are"
