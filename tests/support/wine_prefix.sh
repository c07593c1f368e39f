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
