#!/usr/bin/env bash
# Installs what is needed, builds, and starts Korvane Recovery on this machine's drives and on the
# disk images given as arguments. Reading whole disks needs read permission on them (usually root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${KORVANE_BUILD_DIR:-$root/build}/ui/korvane-recovery" "$@"
