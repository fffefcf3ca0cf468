#!/bin/sh
# korvane-bench --recover into a target that is not a plain Linux folder, mounted for the test
# (root, loop devices and FUSE needed; exit 77, skipped, where the machine does not allow mounts):
#   full:  a 16 KiB tmpfs, too small for the job: it ends before its last file, yet every file of
#          the listing has its line, and korvane-bench exits non-zero with one line on stderr.
#   exfat: an exFAT file system through exfat-fuse (no hard links, names without case): every file
#          is recovered, with the same bytes as a recovery into a plain folder.
#   readonly: a read-only tmpfs: every file fails, not-writable, and korvane-bench exits non-zero
#          with one line on stderr, since it was given files and recovered none.
#   unwritable: a folder this user may not write into (run as nobody): the same.
#   scanned: the image itself attached to a loop device and mounted (IMAGE is an exFAT volume): a
#          target on that mount is refused before anything is written, and exits non-zero.
#   empty: --recover "" is refused as a usage error.
#   bench_recover_target_test.sh KORVANE_BENCH IMAGE full|exfat|readonly|unwritable|scanned|empty
set -u
bench=$1
image=$2
kind=$3
[ -e "$image" ] || { echo "fixture image $image is missing"; exit 77; }
if [ "$kind" = empty ]; then
  "$bench" --mode undelete --recover "" "$image" >/dev/null 2>&1
  status=$?
  [ "$status" -eq 64 ] || { echo "--recover \"\" exits $status, not 64"; exit 1; }
  "$bench" --mode undelete --recover "" "$image" 2>&1 | grep -q -- '--recover needs a folder' ||
    { echo "--recover \"\" does not say what is wrong"; exit 1; }
  echo "an empty target is refused"
  exit 0
fi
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

# A job given files that recovered none: non-zero, every file failed with REASON, one line on stderr.
expect_none_recovered() {
  status=$1
  reason=$2
  [ "$status" -ne 0 ] || fail "exit status 0 for a job that recovered nothing"
  [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err"; fail "not exactly one line on stderr"; }
  grep -q "no file was recovered: .* failed, 0 skipped ($reason)" "$work/err" || { cat "$work/err"; fail "stderr does not say why"; }
  grep -v '^summary' "$work/out" | cut -f1 | sort >"$work/lines"
  cmp -s "$work/listed" "$work/lines" || { diff "$work/listed" "$work/lines"; fail "files without their line"; }
  grep -v '^summary' "$work/out" | awk -F'\t' -v r="$reason" '$3 != "failed" || $4 != r {bad = 1} END {exit bad}' ||
    { cat "$work/out"; fail "a file not failed with $reason"; }
}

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
  # Deleted files whose clusters files written since took fail as overwritten, into exFAT as anywhere,
  # with the rest of their bytes kept; every other file is written.
  grep -v '^summary' "$work/exfat.out" | awk -F'\t' '$3 != "ok" && !($3 == "failed" && $4 == "overwritten") {bad = 1} END {exit bad}' ||
    { grep -v '	ok' "$work/exfat.out"; fail "files not recovered into exFAT"; }
  (cd "$work/plain" && find . -type f -exec sha256sum {} + | sort -k2) >"$work/plain.sha256"
  (cd "$work/mnt/out" && find . -type f -exec sha256sum {} + | sort -k2) >"$work/exfat.sha256"
  cmp -s "$work/plain.sha256" "$work/exfat.sha256" ||
    { diff "$work/plain.sha256" "$work/exfat.sha256"; fail "exFAT holds other bytes or other files"; }
  echo "korvane-bench recovered $(wc -l <"$work/lines") files into exFAT, each with its bytes"
  ;;
readonly)
  mount -t tmpfs -o ro tmpfs "$work/mnt" 2>/dev/null || { echo "cannot mount a tmpfs"; exit 77; }
  "$bench" --mode undelete --recover "$work/mnt" "$image" >"$work/out" 2>"$work/err"
  expect_none_recovered $? not-writable
  echo "korvane-bench failed as it should: $(cat "$work/err")"
  ;;
unwritable)
  command -v setpriv >/dev/null || { echo "no setpriv"; exit 77; }
  chmod 755 "$work"
  mkdir "$work/locked"
  # The bench and the image must be readable by another user for this to say anything.
  setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$image" -a -x "$bench" ||
    { echo "nobody cannot read the image or run the bench here"; exit 77; }
  setpriv --reuid=65534 --regid=65534 --clear-groups "$bench" --mode undelete --recover "$work/locked" "$image" \
    >"$work/out" 2>"$work/err"
  expect_none_recovered $? not-writable
  [ -z "$(ls -A "$work/locked")" ] || fail "something was written into the locked folder"
  echo "korvane-bench failed as it should: $(cat "$work/err")"
  ;;
scanned)
  for tool in losetup mount.exfat-fuse; do
    command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
  done
  [ -c /dev/fuse ] || { echo "no /dev/fuse"; exit 77; }
  cp "$image" "$work/card.img"
  loop=$(losetup -f --show "$work/card.img" 2>/dev/null) || { loop=; echo "no free loop device"; exit 77; }
  mount.exfat-fuse "$loop" "$work/mnt" 2>/dev/null || { echo "mount.exfat-fuse failed"; exit 77; }
  for target in "$work/mnt" "$work/mnt/out"; do
    "$bench" --mode undelete --recover "$target" "$work/card.img" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -ne 0 ] || fail "exit status 0 for a target on the scanned image ($target)"
    [ ! -s "$work/out" ] || { cat "$work/out"; fail "lines on stdout for a refused target"; }
    [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err"; fail "not exactly one line on stderr"; }
    grep -q "lies on an image or disk being recovered from" "$work/err" || { cat "$work/err"; fail "stderr does not say why"; }
  done
  refusal=$(cat "$work/err")
  [ ! -e "$work/mnt/out" ] || fail "the target folder was made on the scanned image"
  # The same image, through a folder elsewhere: recovered as ever.
  "$bench" --mode undelete --recover "$work/plain" "$work/card.img" >"$work/out" 2>"$work/err" ||
    { cat "$work/err"; fail "a target elsewhere was refused"; }
  echo "korvane-bench refused a target on the scanned image: $refusal"
  ;;
*)
  fail "unknown target kind $kind"
  ;;
esac
