#!/usr/bin/env bash
# Lists one sample working copy, made with the Linux svn, with the probe built
# against the Linux Subversion libraries and with the one built against the
# cross-built Windows libraries (under Wine, which maps Z: to /), and fails on
# any difference.
# Usage: run_status_probe.sh LINUX_PROBE WINDOWS_PROBE MAKE_SAMPLE WORK_DIR WINE64
# Exits 77 (skipped) when the Windows probe or Wine is missing.
set -euo pipefail
linux_probe=$1 windows_probe=$2 make_sample=$3 work=$4 wine=$5

. "$(dirname "$0")/../support/wine_prefix.sh"
start_under_wine "$work" "$wine" "$windows_build_needs" "$windows_probe"

wc=$(TMPDIR="$work" "$make_sample")
trap 'rm -rf "$(dirname "$wc")"' EXIT
"$linux_probe" "$wc" >"$work/linux.txt"
# Windows writes its lines with CR LF.
timeout 120 "$wine" "$windows_probe" "$(windows_path "$wc")" | tr -d '\r' >"$work/windows.txt"
# A listing that missed the working copy would be short on both sides alike.
grep -q '^locked.txt|.*|lock carol|' "$work/linux.txt" || { echo "the Linux listing lacks the sample's lock:"; cat "$work/linux.txt"; exit 1; }
diff -u "$work/linux.txt" "$work/windows.txt"
echo "$(wc -l <"$work/linux.txt") items alike"
