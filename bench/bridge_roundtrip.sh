#!/usr/bin/env bash
# Start -> sign-in view painted and the bridge round trips of the real app with the stand-in service,
# beside a bare WebKitGTK page, under Xvfb with WebKit's WebDriver (see bench/gui/bridge_bench.mjs).
# Usage: bench/bridge_roundtrip.sh <build-dir>
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
for b in valdorin corvessa_bare_page corvessa_logcat testbed/panel/corvessa-panel testbed/core/mihomo; do
  if [ ! -x "$BUILD_DIR/$b" ]; then echo "bridge_roundtrip: $BUILD_DIR/$b is missing, skipped"; exit 0; fi
done
export CORVESSA_LOGCAT="$BUILD_DIR/corvessa_logcat"
exec timeout 600 setsid xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  node bench/gui/bridge_bench.mjs "$BUILD_DIR/valdorin" "$BUILD_DIR/corvessa_bare_page" \
  "$BUILD_DIR/testbed/panel/corvessa-panel" "$BUILD_DIR/testbed/core/mihomo" "${BRIDGE_BENCH_CALLS:-2000}" "${BRIDGE_BENCH_RUNS:-5}"
