#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite: the ordinary build
# (warnings are errors), then the engine, platform and file-type suites again under AddressSanitizer
# and UndefinedBehaviorSanitizer with the fuzz corpora replayed, then the libFuzzer targets built with
# clang and run briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup.sh"

echo "== build and test"
KORVANE_BUILD_DIR="$root/build" "$root/scripts/build.sh" -DKORVANE_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"

echo "== sanitizer build and test"
san="$root/build-sanitize"
cmake -S "$root" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON \
  -DKORVANE_BUILD_UI=OFF -DKORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$san" --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$san" --output-on-failure --parallel "$jobs"

echo "== fuzz targets (clang, libFuzzer)"
fuzz="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON \
  -DKORVANE_BUILD_UI=OFF -DKORVANE_BUILD_BENCH=OFF -DBUILD_TESTING=ON >/dev/null
targets=$(cd "$root/tests/fuzz" && ls ./*_fuzz.cpp 2>/dev/null | sed 's|^\./||; s|\.cpp$||')
if [ -n "$targets" ]; then
  # shellcheck disable=SC2086
  cmake --build "$fuzz" --parallel "$jobs" --target $targets
  for t in $targets; do
    corpus="$root/tests/fuzz/corpus/${t%_fuzz}"
    work=$(mktemp -d)
    "$fuzz/tests/fuzz/$t" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 "$work" "$corpus" >"$work.log" 2>&1 \
      || { tail -50 "$work.log"; exit 1; }
    echo "fuzzed $t: $(grep -c . "$work.log") log lines, no crash"
    rm -rf "$work" "$work.log"
  done
fi
echo "all test stages passed"
