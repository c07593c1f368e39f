#!/usr/bin/env bash
# Runs the conformance cases against the platform layer and, under Wine,
# against Windows itself, then compares the two reports.
# Usage: run_conformance.sh LAYER_CASES WINDOWS_CASES COMPARE ACCEPTED REGISTRY WORK_DIR WINE64
# REGISTRY is the registry export the registry cases read, on both sides.
# Exits 77 (skipped) when the Windows build or Wine is missing.
set -euo pipefail
layer_cases=$1 windows_cases=$2 compare=$3 accepted=$4 registry=$5 work=$6 wine=$7

. "$(dirname "$0")/../support/wine_prefix.sh"
start_under_wine "$work" "$wine" "wine64 and the mingw-w64 build of the cases (scripts/setup installs both)" "$windows_cases"

# Each side starts in an empty folder of its own. The layer keeps its named
# objects and pipes in a private folder of this run, with a short name: a
# socket's path has room for about a hundred bytes.
for side in layer windows; do
  rm -rf "$work/$side"
  mkdir -p "$work/$side/cwd"
done
runtime=$(mktemp -d /tmp/tarnwick-conformance.XXXXXX)
trap 'rm -rf "$runtime"' EXIT
(cd "$work/layer/cwd" && TARNWICK_RUNTIME_DIR="$runtime" TARNWICK_REGISTRY="$registry" \
  timeout 120 "$layer_cases") >"$work/layer.txt"
# The prefix keeps its registry between runs: the cases' key is made anew.
cp "$registry" "$work/windows/cwd/cases.reg"
(cd "$work/windows/cwd" &&
  { timeout 60 "$wine" reg delete 'HKCU\Software\TarnwickConformance' /f >/dev/null 2>&1 || true; } &&
  timeout 60 "$wine" reg import cases.reg >/dev/null 2>&1 &&
  rm cases.reg &&
  timeout 120 "$wine" "$windows_cases") >"$work/windows.txt"
"$compare" "$work/layer.txt" "$work/windows.txt" "$accepted"
