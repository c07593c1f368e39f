#!/usr/bin/env bash
# Checks tarnwick.exe, the Windows build of the command-line host, under Wine
# against the Linux host: the same commands and texts, the same columns, the
# same rows for a plain folder and for one beyond 260 characters, its own
# default files, and the exact names it hands a plugin, in Windows' form
# (shown by a plugin that echoes them).
# Usage: run_windows_host.sh WINDOWS_BIN LINUX_HOST LINUX_PLUGIN WORK_DIR WINE64
# Exits 77 (skipped) when the Windows build or Wine is missing.
set -euo pipefail
windows_bin=$1 linux_host=$2 linux_plugin=$3 work=$4 wine=$5
host="$windows_bin/tarnwick.exe"

. "$(dirname "$0")/../support/wine_prefix.sh"
start_under_wine "$work" "$wine" "$windows_build_needs" "$host"

# The Linux status cache program of this test alone: it leaves when its
# folder goes.
export TARNWICK_RUNTIME_DIR="$work/runtime" TARNWICK_REGISTRY="$work/runtime/registry.reg"
rm -rf "$TARNWICK_RUNTIME_DIR" "$work/plain" "$work/long" "$work/réglages" && mkdir -m 0700 "$TARNWICK_RUNTIME_DIR"
finish() {
  rm -rf "$TARNWICK_RUNTIME_DIR"
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
}
trap finish EXIT

fail() { echo "$*"; exit 1; }
# tarnwick.exe under Wine, its CR LF lines turned into LF lines; the exit
# code is its own.
windows() {
  local code=0
  timeout 120 "$wine" "$host" "$@" >"$work/out.raw" 2>"$work/err.raw" || code=$?
  tr -d '\r' <"$work/out.raw"
  tr -d '\r' <"$work/err.raw" >&2
  return "$code"
}
linux() { "$linux_host" "$@"; }

# Each plugin's columns, in every format, the Windows one found beside
# tarnwick.exe.
for format in table tsv json; do
  linux --plugin "$linux_plugin" fields --format "$format" >"$work/linux-fields.$format"
  windows fields --format "$format" >"$work/windows-fields.$format"
  diff -u "$work/linux-fields.$format" "$work/windows-fields.$format"
done
grep -q 'SVN Revision' "$work/linux-fields.tsv" || fail "the Linux host named no columns: $(cat "$work/linux-fields.tsv")"

# A folder outside any working copy, with names beyond ASCII; each plugin
# asks the status cache program beside it.
mkdir -p "$work/plain/sub"
printf 'x\n' >"$work/plain/café ünï.txt"
printf 'y\n' >"$work/plain/b.txt"
printf 'z\n' >"$work/plain/with space.txt"
cd "$work"
for command in "list plain" "get plain/café ünï.txt"; do
  read -r verb item <<<"$command"
  linux --plugin "$linux_plugin" --ini "$work/linux.ini" "$verb" "$item" --format tsv >"$work/linux-$verb.tsv"
  windows --ini "$(windows_path "$work/windows.ini")" "$verb" "$item" --format tsv >"$work/windows-$verb.tsv"
  diff -u "$work/linux-$verb.tsv" "$work/windows-$verb.tsv"
done
grep -q $'^café ünï.txt\tfile\t' "$work/linux-list.tsv" && grep -q $'^plain/café ünï.txt\tfile\t' "$work/linux-get.tsv" ||
  fail "the Linux host lost the name beyond ASCII: $(cat "$work/linux-list.tsv" "$work/linux-get.tsv")"

# A folder whose name is longer than Windows' old limit of 260 characters,
# for which the C library there reads another folder.
long="$work/long/$(printf 'a-folder-with-a-rather-long-name-%02d/' $(seq 1 9))end"
mkdir -p "$long"
printf 'deep\n' >"$long/deep.txt"
linux --plugin "$linux_plugin" --ini "$work/linux.ini" list "$long" --format tsv >"$work/linux-long.tsv"
windows --ini "$(windows_path "$work/windows.ini")" list "$(windows_path "$long")" --format tsv >"$work/windows-long.tsv"
diff -u "$work/linux-long.tsv" "$work/windows-long.tsv" || fail "the folder of ${#long} characters was listed otherwise"
grep -q $'^deep.txt\tfile\t' "$work/linux-long.tsv" || fail "the Linux host lost the long folder: $(cat "$work/linux-long.tsv")"

# The name handed to the plugin for each item: absolute, in Windows' form,
# exact beyond ASCII, however the folder is written. TSV shows a backslash
# as two.
echo_plugin=$(windows_path "$windows_bin/PathEcho.wdx64")
plain=$(windows_path "$work/plain")
tsv() { printf '%s' "${1//\\/\\\\}"; }
printf 'Name\tKind\tPath\nsub\tfolder\t%s\n' "$(tsv "$plain\\sub")" >"$work/expected.tsv"
for name in b.txt "café ünï.txt" "with space.txt"; do
  printf '%s\tfile\t%s\n' "$name" "$(tsv "$plain\\$name")" >>"$work/expected.tsv"
done
for folder in plain 'plain\.' 'plain//' "$plain\\" "$plain\\sub\\.." "$work/plain/"; do
  windows --plugin "$echo_plugin" list "$folder" --format tsv >"$work/echoed.tsv"
  diff -u "$work/expected.tsv" "$work/echoed.tsv" || fail "listing $folder handed other names"
done
for item in "plain/café ünï.txt|file|$plain\\café ünï.txt" "plain\\sub\\.|folder|$plain\\sub" \
            "$plain\\sub\\|folder|$plain\\sub"; do
  IFS='|' read -r name kind path <<<"$item"
  windows --plugin "$echo_plugin" get "$name" Path --format tsv >"$work/echoed.tsv"
  diff -u <(printf 'Name\tKind\tPath\n%s\t%s\t%s\n' "$(tsv "$name")" "$kind" "$(tsv "$path")") "$work/echoed.tsv"
done
# A root keeps its separator, and only it.
windows --plugin "$echo_plugin" list 'Z:\' --format tsv | grep -qx $'tmp\tfolder\tZ:\\\\\\\\tmp' ||
  fail "listing Z:\\ handed no Z:\\tmp"

# The settings file: %APPDATA%\tarnwick\wdx.ini unless named, and a named one
# beyond ASCII is the file the plugin writes.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/tarnwick
windows get plain/b.txt >/dev/null
compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Roaming/tarnwick/wdx.ini" >/dev/null ||
  fail "the plugin wrote no %APPDATA%\\tarnwick\\wdx.ini"
windows --ini "$(windows_path "$work/réglages/wdx.ini")" get plain/b.txt >/dev/null
[ -s "$work/réglages/wdx.ini" ] || fail "the plugin wrote no $work/réglages/wdx.ini: $(ls -R "$work" | head -40)"

# A plugin that is not there: the Linux host's words and exit code.
for side in linux windows; do
  missing="$work/none.wdx64"
  [ "$side" = windows ] && missing=$(windows_path "$missing")
  code=0
  "$side" --plugin "$missing" fields >/dev/null 2>"$work/error.txt" || code=$?
  [ "$code" = 1 ] || fail "$side: exit code $code for a missing plugin"
  grep -qF "tarnwick: cannot load the plugin $missing: " "$work/error.txt" || fail "$side: $(cat "$work/error.txt")"
done

# The commands that make sense on Windows, and none of the Linux set-up ones.
windows --help >"$work/help.txt"
for command in list get fields invalidate; do
  grep -qE "^  $command " "$work/help.txt" || fail "no $command in: $(cat "$work/help.txt")"
done
for command in doctor doublecmd debugview; do
  ! grep -qE "^  $command " "$work/help.txt" || fail "$command offered on Windows: $(cat "$work/help.txt")"
  code=0
  windows "$command" >/dev/null 2>"$work/error.txt" || code=$?
  [ "$code" = 2 ] && grep -qF "not expected: $command" "$work/error.txt" || fail "$command: $code $(cat "$work/error.txt")"
done
windows invalidate
diff -u <(linux --version) <(windows --version)
echo "tarnwick.exe answers as tarnwick does"
