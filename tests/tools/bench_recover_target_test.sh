#!/bin/sh
# korvane-bench --recover into a target that is not a plain Linux folder, mounted for the test
# (root, loop devices and FUSE needed; exit 77, skipped, where the machine does not allow mounts):
#   full:  a 16 KiB tmpfs, too small for the job: it ends before its last file, yet every file of
#          the listing has its line, and korvane-bench exits non-zero with one line on stderr.
#   exfat: an exFAT file system through exfat-fuse (no hard links, names without case): every file
#          is recovered, with the same bytes as a recovery into a plain folder.
#   bench_recover_target_test.sh KORVANE_BENCH IMAGE full|exfat
set -u
bench=$1
image=$2
kind=$3
[ -e "$image" ] || { echo "fixture image $image is missing"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "mounting needs root"; exit 77; }
work=$(mktemp -d)
loop=
cleanup() {
  umount "$work/mnt" 2>/dev/null
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt"
fail() { echo "$1"; exit 1; }

# The files of the scan, as --list gives them: every one must have its line.
"$bench" --mode undelete --list "$image" | awk -F'\t' '$1 != "summary" && $3 != "folder" {print $1}' | sort >"$work/listed"
[ -s "$work/listed" ] || fail "the scan listed no file"

case $kind in
full)
  mount -t tmpfs -o size=16k tmpfs "$work/mnt" 2>/dev/null || { echo "cannot mount a tmpfs"; exit 77; }
  "$bench" --mode undelete --recover "$work/mnt/out" "$image" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -ne 0 ] || fail "exit status 0 for a job that ended before its last file"
  [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err"; fail "not exactly one line on stderr"; }
  grep -q 'the recovery ended before its last file (no-space: Warning:not enough disk space!!!!)' "$work/err" ||
    { cat "$work/err"; fail "stderr does not say why the job ended"; }
  grep -v '^summary' "$work/out" | cut -f1 | sort >"$work/lines"
  cmp -s "$work/listed" "$work/lines" || { diff "$work/listed" "$work/lines"; fail "files without their line"; }
  grep -v '^summary' "$work/out" | awk -F'\t' '$3 != "ok" && $4 != "no-space" {bad = 1} END {exit bad}' ||
    fail "a file not written without its reason"
  tail -n 1 "$work/out" | grep -q 'skipped=' || fail "the summary does not count the skipped files"
  echo "korvane-bench ended early as it should: $(cat "$work/err")"
  ;;
exfat)
  for tool in losetup mkfs.exfat mount.exfat-fuse; do
    command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
  done
  [ -c /dev/fuse ] || { echo "no /dev/fuse"; exit 77; }
  truncate -s 64M "$work/exfat.img" && mkfs.exfat "$work/exfat.img" >/dev/null 2>&1 || { echo "mkfs.exfat failed"; exit 77; }
  loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) || { loop=; echo "no free loop device"; exit 77; }
  mount.exfat-fuse "$loop" "$work/mnt" 2>/dev/null || { echo "mount.exfat-fuse failed"; exit 77; }
  "$bench" --mode undelete --recover "$work/plain" "$image" >"$work/plain.out" || fail "recovery into a plain folder failed"
  "$bench" --mode undelete --recover "$work/mnt/out" "$image" >"$work/exfat.out" || fail "recovery into exFAT failed"
  grep -v '^summary' "$work/exfat.out" | cut -f1 | sort >"$work/lines"
  cmp -s "$work/listed" "$work/lines" || { diff "$work/listed" "$work/lines"; fail "files without their line"; }
  grep -v '^summary' "$work/exfat.out" | awk -F'\t' '$3 != "ok" {bad = 1} END {exit bad}' ||
    { grep -v '	ok' "$work/exfat.out"; fail "files not recovered into exFAT"; }
  (cd "$work/plain" && find . -type f -exec sha256sum {} + | sort -k2) >"$work/plain.sha256"
  (cd "$work/mnt/out" && find . -type f -exec sha256sum {} + | sort -k2) >"$work/exfat.sha256"
  cmp -s "$work/plain.sha256" "$work/exfat.sha256" ||
    { diff "$work/plain.sha256" "$work/exfat.sha256"; fail "exFAT holds other bytes or other files"; }
  echo "korvane-bench recovered $(wc -l <"$work/lines") files into exFAT, each with its bytes"
  ;;
*)
  fail "unknown target kind $kind"
  ;;
esac
