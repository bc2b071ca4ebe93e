#!/usr/bin/env bash
# The rules panel with 20,000 rules (search to painted list) and the connections panel with
# 1,000 live connections (main-thread time per 2-second update), in the real app with the
# stand-in service and core under Xvfb (see bench/gui/core_panels_bench.mjs).
# Usage: bench/core_panels.sh <build-dir>
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
for b in valdorin corvessa_logcat testbed/panel/corvessa-panel testbed/core/mihomo; do
  if [ ! -x "$BUILD_DIR/$b" ]; then echo "core panels: $BUILD_DIR/$b is missing, skipped"; exit 0; fi
done
for p in xvfb-run dbus-run-session WebKitWebDriver node; do
  if ! command -v "$p" >/dev/null; then echo "core panels: $p is missing, skipped"; exit 0; fi
done
export CORVESSA_LOGCAT="$BUILD_DIR/corvessa_logcat"
exec timeout 600 setsid xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  node bench/gui/core_panels_bench.mjs "$BUILD_DIR/valdorin" "$BUILD_DIR/testbed/panel/corvessa-panel" \
  "$BUILD_DIR/testbed/core/mihomo" "${CORE_PANELS_BENCH_RUNS:-9}"
