#!/bin/sh
# korvane-bench on a volume whose Unformat scan fails (a FAT32 volume formatted again over a root
# without folders): it exits non-zero, prints nothing on stdout, and says on one stderr line which
# image, row and step failed and why.
#   bench_failure_test.sh KORVANE_BENCH IMAGE
set -u
bench=$1
image=$2
[ -e "$image" ] || { echo "fixture image $image is missing"; exit 77; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT
out=$("$bench" --mode unformat --fs fat32 "$image" 2>"$err")
status=$?
expected="korvane-bench: $image: row 0 (C:(FAT32)): unformat scan failed: No trace of the old FAT32 folders was found: the format left nothing that Unformat can list."
fail() { echo "$1"; echo "stdout: $out"; echo "stderr:"; cat "$err"; exit 1; }
[ "$status" -ne 0 ] || fail "exit status 0 for a failed scan"
[ -z "$out" ] || fail "stdout is not empty"
[ "$(wc -l <"$err")" -eq 1 ] || fail "not exactly one line on stderr"
[ "$(cat "$err")" = "$expected" ] || fail "unexpected stderr line (expected: $expected)"
echo "korvane-bench failed as it should: $(cat "$err")"
