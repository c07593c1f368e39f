# The client, working-copy, repository-access loader, delta, diff and utility
# libraries, built by a CMake file of our own (see subversion.cmake).
set -euo pipefail
# Two spots written for Visual C++ only: a header named in the wrong case
# (Windows' file system does not mind, mingw-w64's headers on Linux do) and
# a cast used as an lvalue.
sed -i 's/<Ws2tcpip.h>/<ws2tcpip.h>/' subversion/libsvn_subr/config_win.c subversion/libsvn_subr/win32_xlate.c
sed -i 's/&(const WCHAR\*)buffer/(const WCHAR **)\&buffer/' subversion/libsvn_subr/io.c
cp "$RECIPES/subversion.cmake" CMakeLists.txt
cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DDEPS_PREFIX="$PREFIX"
cmake --build build -j"$JOBS"
cmake --install build
