#!/usr/bin/env bash
# Checks the Windows build of the plugin: its export table names exactly the
# functions the Linux build exports, and under Wine a Windows program loads
# it and reads the same columns as the Linux host reads from the Linux build.
# Usage: run_windows_plugin.sh WINDOWS_BIN EXPORTS_MAP OBJDUMP LINUX_HOST LINUX_PLUGIN WORK_DIR WINE64
# Exits 77 (skipped) when the Windows build, its objdump or Wine is missing.
set -euo pipefail
windows_bin=$1 exports_map=$2 objdump=$3 linux_host=$4 linux_plugin=$5 work=$6 wine=$7
plugin="$windows_bin/Tarnwick.wdx64"

. "$(dirname "$0")/../support/wine_prefix.sh"
start_under_wine "$work" "$wine" "$windows_build_needs" "$plugin" "$objdump"

sed -n '/global:/,/local:/s/^ *\([A-Za-z]*\);$/\1/p' "$exports_map" | sort >"$work/linux-exports.txt"
"$objdump" -p "$plugin" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort >"$work/windows-exports.txt"
[ -s "$work/linux-exports.txt" ] || { echo "no exports read from $exports_map"; exit 1; }
diff -u "$work/linux-exports.txt" "$work/windows-exports.txt"

"$linux_host" --plugin "$linux_plugin" fields --format tsv >"$work/linux-fields.txt"
# Windows writes its lines with CR LF.
timeout 120 "$wine" "$windows_bin/list_fields.exe" "$(windows_path "$plugin")" | tr -d '\r' >"$work/windows-fields.txt"
grep -q 'SVN Revision' "$work/linux-fields.txt" || { echo "the Linux host named no columns:"; cat "$work/linux-fields.txt"; exit 1; }
diff -u "$work/linux-fields.txt" "$work/windows-fields.txt"
echo "$(wc -l <"$work/windows-exports.txt") exports and $(($(wc -l <"$work/windows-fields.txt") - 1)) columns alike"
