#!/bin/sh
# Runs the namespace scan tests in a network namespace of their own: a user and network
# namespace (no privileges needed), loopback, and a veth pair whose two ends carry the addresses
# of one /24. Nothing the scan sends can leave the namespace. Exits 77 (skipped) when namespaces
# cannot be made here.
# usage: scan_netns.sh <corvessa_tests>
set -eu
tests="$1"
if ! unshare -rn true 2>/dev/null; then
  echo "network namespaces are not available here (unshare -rn failed): skipped"
  exit 77
fi
exec unshare -rn sh -euc '
  ip link set lo up
  ip link add cvs-a type veth peer name cvs-b
  ip addr add 10.77.5.1/24 dev cvs-a
  ip addr add 10.77.5.23/24 dev cvs-b
  ip addr add 10.77.5.40/24 dev cvs-b
  ip addr add 10.77.5.41/24 dev cvs-b
  ip link set cvs-a up
  ip link set cvs-b up
  CORVESSA_SCAN_NETNS=1 exec "$0" --gtest_filter="ScanNetns.*"
' "$tests"
