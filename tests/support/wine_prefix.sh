# Sourced by the tests that run Windows programs under Wine.
# use_wine_prefix WORK_DIR WINE64: points Wine at a throwaway prefix in
# WORK_DIR, made once per build tree and kept (one whose making was cut short
# is made again). No display: wineboot then shows no dialogs.
use_wine_prefix() {
  local work=$1 wine=$2
  export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  if [ ! -f "$WINEPREFIX/.tarnwick-ready" ]; then
    rm -rf "$WINEPREFIX"
    timeout 180 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; return 1; }
    touch "$WINEPREFIX/.tarnwick-ready"
  fi
}

# windows_path PATH: the name Wine gives the Linux path PATH (Z: is /).
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }

# What the tests of the Windows build need, as a skipped one says.
windows_build_needs="wine64, mingw-w64 and the Windows libraries (run scripts/windows-deps, then configure again)"

# start_under_wine WORK_DIR WINE64 NEEDS FILE...: exits 77 (skipped), saying
# the test needs NEEDS, unless Wine and every FILE are there; otherwise makes
# WORK_DIR and uses the prefix in it.
start_under_wine() {
  local work=$1 wine=$2 needs=$3 file
  shift 3
  for file in "$wine" "$@"; do
    if [ -z "$file" ] || [ ! -e "$file" ]; then
      echo "skipped: needs $needs"
      exit 77
    fi
  done
  mkdir -p "$work"
  use_wine_prefix "$work" "$wine"
}
