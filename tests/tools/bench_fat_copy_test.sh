#!/bin/sh
# korvane-bench's summary after a FAT32 Unformat says which copy of the old FAT the files are read
# through: a FAT32 formatted over by mkfs.exfat kept only the second copy; one formatted over by mkntfs
# kept parts of both; an Undelete scan says nothing of it.
#   bench_fat_copy_test.sh KORVANE_BENCH FIXTURE_DIR
set -u
bench=$1
dir=$2
fail() { echo "$1"; exit 1; }
for pair in fat32_then_exfat:second fat32_then_ntfs:both; do
  name=${pair%%:*}
  copy=${pair#*:}
  image="$dir/$name.img"
  [ -e "$image" ] || { echo "fixture image $image is missing"; exit 77; }
  summary=$("$bench" --mode unformat --fs fat32 "$image" | tail -n 1)
  case "$summary" in
    summary*"	fat_copy=$copy") ;;
    *) fail "$name: expected fat_copy=$copy at the end of: $summary" ;;
  esac
  summary=$("$bench" --mode undelete "$dir/fat32_undelete.img" | tail -n 1)
  case "$summary" in
    *fat_copy=*) fail "an Undelete summary names a FAT copy: $summary" ;;
  esac
done
echo "the FAT copy used is in the Unformat summary"
