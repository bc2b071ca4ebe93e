#!/usr/bin/env bash
# Idle CPU and memory of the real app with the stand-in service beside the bare WebKitGTK page,
# under Xvfb with WebKit's WebDriver (see bench/gui/idle_bench.mjs). Usage: bench/idle_cpu.sh <build-dir>
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
for b in valdorin corvessa_bare_page corvessa_logcat testbed/panel/corvessa-panel testbed/core/mihomo; do
  if [ ! -x "$BUILD_DIR/$b" ]; then echo "idle_cpu: $BUILD_DIR/$b is missing, skipped"; exit 0; fi
done
for p in xvfb-run dbus-run-session dbus-daemon WebKitWebDriver node; do
  if ! command -v "$p" >/dev/null; then echo "idle_cpu: $p is missing, skipped"; exit 0; fi
done
export CORVESSA_LOGCAT="$BUILD_DIR/corvessa_logcat"
exec timeout 900 setsid xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  node bench/gui/idle_bench.mjs "$BUILD_DIR/valdorin" "$BUILD_DIR/corvessa_bare_page" \
  "$BUILD_DIR/testbed/panel/corvessa-panel" "$BUILD_DIR/testbed/core/mihomo" "${IDLE_BENCH_SECONDS:-30}"
