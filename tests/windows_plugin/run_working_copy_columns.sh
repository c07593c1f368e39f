#!/usr/bin/env bash
# The six columns of real working copies, made with the Linux svn: the Linux
# host with the Linux plugin and the status cache program beside it, against
# the Windows host with the Windows plugin under Wine, which starts the
# Windows TSVNCache.exe beside it. Every listing must be the same.
# Usage: run_working_copy_columns.sh WINDOWS_BIN LINUX_BIN MAKE_SAMPLE WORK_DIR WINE64
# Exits 77 (skipped) when the Windows build or Wine is missing.
set -euo pipefail
windows_bin=$1 linux_bin=$2 make_sample=$3 work=$4 wine=$5

. "$(dirname "$0")/../support/wine_prefix.sh"
start_under_wine "$work" "$wine" "$windows_build_needs" "$windows_bin/Tarnwick.wdx64"

# The Linux status cache program of this test alone, found by its private
# folder when the test ends; the Windows one ends with the Wine session.
runtime="$work/runtime"
rm -rf "$runtime" && mkdir -m 0700 "$runtime"
wc=$(TMPDIR="$work" "$make_sample")
root=$(dirname "$wc")
finish() {
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  for pid in $(pgrep -x TSVNCache.exe || true); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "TARNWICK_RUNTIME_DIR=$runtime"; then
      kill "$pid"
    fi
  done
  rm -rf "$root"
}
trap finish EXIT

# Beyond the sample: a name beyond ASCII and one with a space, an item
# scheduled for deletion but kept on disk, an unversioned folder whose items
# share its status, a text conflict, a working copy checked out inside this
# one and an external.
(
  cd "$wc"
  svn() { command svn --non-interactive --quiet "$@"; }
  printf 'greetings\n' >'Grüße.txt'
  printf 'spaced\n' >'with space.txt'
  svn add 'Grüße.txt' 'with space.txt'
  svn commit -m "Names beyond ASCII" --username dora 'Grüße.txt' 'with space.txt'
  svn rm --keep-local src/main.c
  mkdir scratch && printf 'draft\n' >scratch/draft.txt
  svn checkout "file://$root/repo" "$root/other"
  printf 'theirs\n' >>"$root/other/README.txt"
  svn commit -m "Their change" --username erin "$root/other"
  printf 'ours\n' >>README.txt
  svn update --accept postpone README.txt
  svn checkout "file://$root/repo/docs" nested
  svn propset svn:externals "external file://$root/repo/src" src
  svn update src
)

status=0
for folder in "$root" "$wc" "$wc/src" "$wc/src/external" "$wc/docs" "$wc/scratch" "$wc/nested"; do
  name=${folder#"$root"}
  name=${name//\//_}
  TARNWICK_RUNTIME_DIR="$runtime" "$linux_bin/tarnwick" --ini "$work/linux.ini" list "$folder" --format tsv \
    >"$work/linux$name.tsv"
  # Windows writes its lines with CR LF. The output goes to a file: under
  # Wine the program the plugin starts keeps the host's output open.
  timeout 120 "$wine" "$windows_bin/tarnwick.exe" --ini "$(windows_path "$work/windows.ini")" \
    list "$(windows_path "$folder")" --format tsv >"$work/windows$name.raw"
  tr -d '\r' <"$work/windows$name.raw" >"$work/windows$name.tsv"
  diff -u "$work/linux$name.tsv" "$work/windows$name.tsv" || status=1
done
# A listing that missed the working copy would be empty on both sides alike.
grep -qP '^locked\.txt\tfile\talice\tcarol\tNone\t2\tNormal\tlocked\.txt$' "$work/linux_wc.tsv" ||
  { echo "the Linux listing lacks the sample's lock:"; cat "$work/linux_wc.tsv"; exit 1; }
grep -qP '^Grüße\.txt\tfile\tdora\t' "$work/linux_wc.tsv" ||
  { echo "the Linux listing lacks the name beyond ASCII:"; cat "$work/linux_wc.tsv"; exit 1; }
[ "$status" = 0 ] && echo "$(cat "$work"/linux*.tsv | wc -l) rows alike"
exit "$status"
