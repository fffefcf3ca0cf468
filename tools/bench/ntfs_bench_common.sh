# What the NTFS bench image scripts share: the checks they start with, a work folder with a mount
# point that is unmounted and removed on every exit, and the unmount that waits until ntfs-3g has
# let the image go. Sourced by make_ntfs_*_bench_image.sh, which set NAME (for messages) first.

bench_fail() {
  echo "$NAME: $*" >&2
  exit 1
}

# Root and the tools; WORK and MNT (a mount point in WORK) made, and cleaned up on exit.
bench_prepare() {
  [ "$(id -u)" -eq 0 ] || bench_fail "run as root (ntfs-3g mount)"
  for tool in mkntfs ntfs-3g python3; do
    command -v "$tool" >/dev/null || bench_fail "missing $tool"
  done
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/$NAME.XXXXXX")
  MNT=$WORK/mnt
  mkdir "$MNT"
  trap bench_cleanup EXIT
}

bench_cleanup() {
  if mountpoint -q "$MNT"; then umount "$MNT"; fi
  rm -rf "$WORK"
}

# Unmounts MNT; ntfs-3g finishes writing after umount returns, so this waits until no process
# holds IMAGE any more.
bench_unmount() { # IMAGE
  sync
  umount "$MNT"
  i=0
  while [ "$i" -lt 600 ] && find /proc/[0-9]*/fd -maxdepth 1 -lname "$(realpath "$1")" 2>/dev/null | grep -q .; do
    sleep 0.1
    i=$((i + 1))
  done
}
