#!/usr/bin/env bash
# Repeated starts of the real app with the stand-in service, counting web process crashes
# (see bench/gui/soak_bench.mjs). Usage: bench/soak.sh <build-dir>
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
for b in valdorin corvessa_logcat testbed/panel/corvessa-panel testbed/core/mihomo; do
  if [ ! -x "$BUILD_DIR/$b" ]; then echo "soak: $BUILD_DIR/$b is missing, skipped"; exit 0; fi
done
for p in xvfb-run dbus-run-session dbus-daemon WebKitWebDriver node; do
  if ! command -v "$p" >/dev/null; then echo "soak: $p is missing, skipped"; exit 0; fi
done
export CORVESSA_LOGCAT="$BUILD_DIR/corvessa_logcat"
exec timeout 1800 setsid xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  node bench/gui/soak_bench.mjs "$BUILD_DIR/valdorin" "$BUILD_DIR/testbed/panel/corvessa-panel" \
  "$BUILD_DIR/testbed/core/mihomo" "${SOAK_STARTS:-30}"
