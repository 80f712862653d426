#!/bin/sh
# The daily sync's systemd user units pass `systemd-analyze --user verify`, with the service
# pointed at the lyrobin-cli just built. Skipped (77) where systemd is not installed.
# Usage: verify-units.sh SOURCE_DIR LYROBIN_CLI
set -eu
command -v systemd-analyze >/dev/null 2>&1 || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
sed "s|@CMAKE_INSTALL_FULL_BINDIR@/lyrobin-cli|$2|" "$1/packaging/systemd/lyrobin-sync.service.in" \
  > "$work/lyrobin-sync.service"
cp "$1/packaging/systemd/lyrobin-sync.timer" "$work/"
# Every line it prints is a finding, even where it still exits 0.
out=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify \
  "$work/lyrobin-sync.timer" "$work/lyrobin-sync.service" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
