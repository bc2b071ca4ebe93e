#!/usr/bin/env bash
# Time from process start to the sign-in view and from the connect click to "connected" in the
# real app with the stand-in service and core, under Xvfb with WebKit's WebDriver (see
# bench/gui/startup_connect_bench.mjs). Usage: bench/startup_connect.sh <build-dir>
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
for b in valdorin corvessa_logcat testbed/panel/corvessa-panel testbed/core/mihomo; do
  if [ ! -x "$BUILD_DIR/$b" ]; then echo "startup_connect: $BUILD_DIR/$b is missing, skipped"; exit 0; fi
done
for p in xvfb-run dbus-run-session dbus-daemon WebKitWebDriver node gsettings; do
  if ! command -v "$p" >/dev/null; then echo "startup_connect: $p is missing, skipped"; exit 0; fi
done
export CORVESSA_LOGCAT="$BUILD_DIR/corvessa_logcat"
exec timeout 900 setsid xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  node bench/gui/startup_connect_bench.mjs "$BUILD_DIR/valdorin" "$BUILD_DIR/testbed/panel/corvessa-panel" \
  "$BUILD_DIR/testbed/core/mihomo" "${STARTUP_BENCH_RUNS:-5}"
