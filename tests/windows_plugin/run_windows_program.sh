#!/usr/bin/env bash
# The Windows status cache program under Wine, started by the Windows plugin
# from its folder as on Windows: an edit of a listed file and a commit made
# by svn show without being asked twice; two hosts that stay, whose plugins
# keep the folder cached, both learn of a commit from the one invalidation
# the program sends; and while nothing changes the program takes no
# processor time. How long each change took to show is printed, not judged:
# the bounds below only keep a broken build from hanging the test.
# Usage: run_windows_program.sh WINDOWS_BIN MAKE_SAMPLE WORK_DIR WINE64
# Exits 77 (skipped) when the Windows build or Wine is missing.
set -euo pipefail
windows_bin=$1 make_sample=$2 work=$3 wine=$4

. "$(dirname "$0")/../support/wine_prefix.sh"
start_under_wine "$work" "$wine" "$windows_build_needs" "$windows_bin/TSVNCache.exe" "$windows_bin/follow_value.exe"

wc=$(TMPDIR="$work" "$make_sample")
root=$(dirname "$wc")
finish() {
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$root"
}
trap finish EXIT
fail() { echo "$*"; exit 1; }
svn() { command svn --non-interactive --quiet "$@"; }
settings=$(windows_path "$work/windows.ini")

# The host's output goes to a file: under Wine the program the plugin starts
# keeps the streams it was started with open for as long as it runs.
values() {
  timeout 120 "$wine" "$windows_bin/tarnwick.exe" --ini "$settings" get "$(windows_path "$1")" \
    "SVN Text Status" "SVN Revision" --format tsv >"$work/get.raw" 2>&1 || true
  tr -d '\r' <"$work/get.raw" | tail -n 1 | cut -f 3-
}

# Asks until `file` shows `expected` (text status, tab, revision).
shows() {
  local file=$1 expected=$2 what=$3 start=$SECONDS
  while [ "$(values "$file")" != "$expected" ]; do
    [ $((SECONDS - start)) -lt 60 ] || fail "$what: $file shows '$(values "$file")', not '$expected'"
    sleep 0.2
  done
  echo "$what: shown after about $((SECONDS - start)) s"
}

# The program of this test's Wine prefix: other tests run status cache
# programs too, on Linux and under Wine.
our_program() {
  local pid
  for pid in $(pgrep -f 'TSVNCache\.exe' || true); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
      return
    fi
  done
}

[ "$(values "$wc/README.txt")" = $'Normal\t2' ] || fail "no status before any change: $(cat "$work/get.raw")"
[ -n "$(our_program)" ] || fail "the plugin started no TSVNCache.exe"

printf 'edited\n' >>"$wc/README.txt"
shows "$wc/README.txt" $'Modified\t2' "an edit"

svn commit -m "Committed while listed" --username dave "$wc/changed.txt"
shows "$wc/changed.txt" $'Normal\t3' "a commit"

# A folder whose walk has 20 001 entries: a plugin keeps it for 200 s unless
# it is told of a change, far beyond the 90 s the two hosts are given.
mkdir "$wc/many"
printf 'target\n' >"$wc/many/target.txt"
svn add "$wc/many"
svn commit -m "Many" --username alice "$wc/many"
(cd "$wc/many" && seq -f 'unversioned-%05g.txt' 1 20000 | xargs touch)
shows "$wc/many/target.txt" $'Normal\t4' "a new folder"
followers=()
for host in 1 2; do
  rm -f "$work/ready$host"
  timeout 150 "$wine" "$windows_bin/follow_value.exe" "$(windows_path "$windows_bin/Tarnwick.wdx64")" "$settings" \
    "$(windows_path "$wc/many/target.txt")" "SVN Author" erin 90 "$(windows_path "$work/ready$host")" \
    >"$work/follower$host.out" 2>&1 &
  followers+=($!)
done
start=$SECONDS
until [ -e "$work/ready1" ] && [ -e "$work/ready2" ]; do
  [ $((SECONDS - start)) -lt 90 ] || fail "the hosts read no first value: $(cat "$work"/follower*.out)"
  sleep 0.2
done
printf 'changed\n' >>"$wc/many/target.txt"
svn commit -m "By erin" --username erin "$wc/many/target.txt"
for host in 1 2; do
  wait "${followers[$((host - 1))]}" ||
    fail "host $host did not learn of the commit: $(tr -d '\r' <"$work/follower$host.out")"
  tr -d '\r' <"$work/follower$host.out" | sed "s/^/host $host: /"
done

# Quiet now: no client, no change. Once the program answers with the
# commit's revision, its walk after the commit is over, and it must neither
# run nor wake: its processor time and its threads' count of waits stand
# still. (A wake-up costs less than the tick processor time is counted in,
# so the waits are what shows a loop that wakes by itself.)
shows "$wc/many/target.txt" $'Normal\t5' "erin's commit"
pid=$(our_program)
activity() {
  awk '{ printf "%d ticks, ", $14 + $15 }' "/proc/$pid/stat"
  cat "/proc/$pid"/task/*/status | awk '/^voluntary_ctxt_switches/ { waits += $2 } END { print waits " waits" }'
}
sleep 1
before=$(activity)
sleep 5
after=$(activity)
[ "$after" = "$before" ] || fail "TSVNCache.exe was active in 5 quiet seconds: from $before to $after"
echo "quiet: neither processor time nor a wake-up in 5 s"

# A second program finds the session's pipe served and leaves at once; one
# of a pipe of its own with a short idle time ends by itself.
timeout 60 "$wine" "$windows_bin/TSVNCache.exe" --foreground >"$work/second.out" 2>&1 ||
  fail "a second TSVNCache.exe did not leave: $(cat "$work/second.out")"
grep -q 'another instance serves' "$work/second.out" || fail "a second TSVNCache.exe served: $(cat "$work/second.out")"
timeout 60 "$wine" "$windows_bin/TSVNCache.exe" --foreground --idle-exit 1 --pipe '\\.\pipe\TarnwickIdleTest' \
  >"$work/idle.out" 2>&1 || fail "TSVNCache.exe did not end after its idle time: $(cat "$work/idle.out")"
grep -q 'leaving after a stretch without requests' "$work/idle.out" ||
  fail "TSVNCache.exe ended otherwise: $(cat "$work/idle.out")"
echo "a second program and the idle end: as on Linux"
