#!/bin/sh
# Makes two disks without partition tables for timing the lost-partition search
# (korvane-bench --mode partition IMAGE):
#   DIR/sparse100g.img  100 GiB, sparse: a FAT32 at 1 MiB, an NTFS at 20 GiB, an exFAT at 50 GiB,
#                       an NTFS at cylinder 4000 (255 x 63 geometry, 30.6 GiB), and a FAT32 at
#                       99 GiB whose first sector is zeroed (found through its backup boot sector)
#   DIR/real4g.img      4 GiB, every byte written (pseudo-random), with a FAT32 at 1 MiB, an NTFS at
#                       1 GiB, a FAT32 at cylinder 200 (1.53 GiB) and an exFAT at 3 GiB
# Every volume is 64 MiB. Needs mkfs.fat, mkntfs, mkfs.exfat (exfatprogs) and openssl; no root, no
# loop device. Compare, for example (the same command with testdisk's own search):
#   time korvane-bench --mode partition DIR/sparse100g.img
#   (cd /tmp && time testdisk /log /cmd DIR/sparse100g.img partition_i386,analyze,search)
# and, from the page cache or not, drop the image's cached pages first:
#   dd if=DIR/real4g.img iflag=nocache count=0 status=none
set -eu

DIR=${1:?usage: make_partition_search_bench_images.sh DIR}
for tool in mkfs.fat mkntfs mkfs.exfat openssl dd truncate; do
  command -v "$tool" >/dev/null || { echo "make_partition_search_bench_images: missing $tool" >&2; exit 1; }
done
mkdir -p "$DIR"
cd "$DIR"

MIB=2048                 # sectors of 512 bytes
GIB=$((1024 * MIB))
VOLUME_KIB=$((64 * 1024))
VOLUME_SECTORS=$((VOLUME_KIB * 2))
CYLINDER=16065

# fat32 IMAGE START: a FAT32 made in place, recording its start as a partitioning tool does.
fat32() {
  mkfs.fat -F 32 -s 1 --offset="$2" -h "$2" -g 255/63 -n BENCH "$1" "$VOLUME_KIB" >/dev/null 2>&1
}

# ntfs IMAGE START: an NTFS made in a file for that start and copied in.
ntfs() {
  rm -f ntfs.part
  truncate -s $((VOLUME_SECTORS * 512)) ntfs.part
  mkntfs -F -Q -q -s 512 -c 4096 -p "$2" -H 255 -S 63 -L bench ntfs.part "$VOLUME_SECTORS" >/dev/null 2>&1
  dd if=ntfs.part of="$1" bs=512 seek="$2" conv=notrunc,sparse status=none
  rm -f ntfs.part
}

# exfat IMAGE START: an exFAT made in a file and copied in (it records no start of its own).
exfat() {
  rm -f exfat.part
  truncate -s $((VOLUME_SECTORS * 512)) exfat.part
  mkfs.exfat -L BENCH exfat.part >/dev/null
  dd if=exfat.part of="$1" bs=512 seek="$2" conv=notrunc,sparse status=none
  rm -f exfat.part
}

rm -f sparse100g.img
truncate -s 100G sparse100g.img
fat32 sparse100g.img $MIB
ntfs sparse100g.img $((20 * GIB))
exfat sparse100g.img $((50 * GIB))
ntfs sparse100g.img $((4000 * CYLINDER))
fat32 sparse100g.img $((99 * GIB))
dd if=/dev/zero of=sparse100g.img bs=512 seek=$((99 * GIB)) count=1 conv=notrunc status=none

rm -f real4g.img
# Pseudo-random bytes at the speed of a cipher: every sector of the image is written.
head -c 32 /dev/urandom > key.bin
openssl enc -aes-128-ctr -nosalt -pass file:key.bin -pbkdf2 -in /dev/zero 2>/dev/null |
  head -c $((4 * 1024 * 1024 * 1024)) > real4g.img
rm -f key.bin
fat32 real4g.img $MIB
ntfs real4g.img $GIB
fat32 real4g.img $((200 * CYLINDER))
exfat real4g.img $((3 * GIB))

echo "$DIR: sparse100g.img (100 GiB, 5 volumes), real4g.img (4 GiB written, 4 volumes)"
