# Only the static library is needed (Debian's source drops zlib's own
# Windows makefiles, so its CMake build is used).
set -euo pipefail
cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$JOBS" --target zlibstatic
install -D -m644 build/libzlibstatic.a "$PREFIX/lib/libz.a"
install -D -m644 -t "$PREFIX/include" zlib.h build/zconf.h
