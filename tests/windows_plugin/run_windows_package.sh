#!/usr/bin/env bash
# Checks the ZIP archive a Windows user installs from: exactly the three
# programs, the readme and pluginst.inf at its root, stripped programs, text
# files with CR LF line ends, pluginst.inf naming the plugin; unpacked into a
# fresh folder, its tarnwick.exe lists a working copy under Wine with real
# values, which only the TSVNCache.exe beside the unpacked plugin can give.
# Usage: run_windows_package.sh PACKAGE OBJDUMP MAKE_SAMPLE WORK_DIR WINE64
# Exits 77 (skipped) when the Windows build, its objdump or Wine is missing.
set -euo pipefail
package=$1 objdump=$2 make_sample=$3 work=$4 wine=$5

. "$(dirname "$0")/../support/wine_prefix.sh"
start_under_wine "$work" "$wine" "$windows_build_needs" "$package" "$objdump"

fail() { echo "$*"; exit 1; }

# Folders are entries of their own in a ZIP archive, so any folder shows here.
unzip -Z1 "$package" | sort >"$work/entries.txt"
printf '%s\n' TSVNCache.exe Tarnwick.wdx64 pluginst.inf readme.txt tarnwick.exe | sort >"$work/expected.txt"
diff -u "$work/expected.txt" "$work/entries.txt" || fail "$package holds other entries than these"

unpacked="$work/unpacked"
rm -rf "$unpacked"
unzip -q "$package" -d "$unpacked"

for text in pluginst.inf readme.txt; do
  [ -s "$unpacked/$text" ] || fail "$text is empty"
  if grep -qv $'\r$' "$unpacked/$text"; then
    fail "$text has lines without CR LF: $(grep -nv $'\r$' "$unpacked/$text" | head -3)"
  fi
done
tr -d '\r' <"$unpacked/pluginst.inf" >"$work/pluginst.txt"
[ "$(head -n 1 "$work/pluginst.txt")" = "[plugininstall]" ] || fail "pluginst.inf lacks its section: $(cat "$work/pluginst.txt")"
for line in '^type=wdx$' '^file=Tarnwick\.wdx64$' '^defaultdir=[^\\/:]+$' '^description=.*Subversion'; do
  grep -qE "$line" "$work/pluginst.txt" || fail "pluginst.inf has no line like $line: $(cat "$work/pluginst.txt")"
done
grep -q 'TSVNCache.exe' "$unpacked/readme.txt" && grep -qF 'tarnwick.exe list C:\' "$unpacked/readme.txt" ||
  fail "the readme says nothing of TSVNCache.exe or of tarnwick.exe list"

for program in Tarnwick.wdx64 TSVNCache.exe tarnwick.exe; do
  "$objdump" -t "$unpacked/$program" | grep -qx 'no symbols' || fail "$program is not stripped"
done

wc=$(TMPDIR="$work" "$make_sample")
finish() {
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$(dirname "$wc")"
}
trap finish EXIT

# As a user runs it: the plugin beside tarnwick.exe, and the status cache
# program beside the plugin, started by it. The output goes to a file: the
# program the plugin starts shares the host's output.
timeout 120 "$wine" "$unpacked/tarnwick.exe" list "$(windows_path "$wc")" --format tsv >"$work/list.raw"
tr -d '\r' <"$work/list.raw" >"$work/list.tsv"
grep -qP '^locked\.txt\tfile\talice\tcarol\tNone\t2\tNormal\tlocked\.txt$' "$work/list.tsv" &&
  grep -qP '^changed\.txt\tfile\talice\t\tNone\t2\tModified\tchanged\.txt$' "$work/list.tsv" ||
  fail "the unpacked tarnwick.exe listed no real values: $(cat "$work/list.tsv")"
echo "$(wc -l <"$work/entries.txt") files at the archive's root; $(wc -l <"$work/list.tsv") rows listed from it"
