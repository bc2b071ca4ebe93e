#!/usr/bin/env bash
# Click to painted panel for every account side panel, and the frame times of scrolling the two
# long lists (500 orders, 1,000 traffic-log rows), in the real app with the stand-in service
# under Xvfb and WebKit's WebDriver (see bench/gui/panels_bench.mjs). Usage: bench/panels.sh <build-dir>
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
for b in valdorin corvessa_logcat testbed/panel/corvessa-panel testbed/core/mihomo; do
  if [ ! -x "$BUILD_DIR/$b" ]; then echo "panels: $BUILD_DIR/$b is missing, skipped"; exit 0; fi
done
for p in xvfb-run dbus-run-session WebKitWebDriver node; do
  if ! command -v "$p" >/dev/null; then echo "panels: $p is missing, skipped"; exit 0; fi
done
export CORVESSA_LOGCAT="$BUILD_DIR/corvessa_logcat"
exec timeout 600 setsid xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  node bench/gui/panels_bench.mjs "$BUILD_DIR/valdorin" "$BUILD_DIR/testbed/panel/corvessa-panel" \
  "$BUILD_DIR/testbed/core/mihomo" "${PANELS_BENCH_RUNS:-7}"
