# APR's own CMake build (written for Windows), static library only. Its
# character-table generator is a Windows program: naming it by target lets
# CMake run it under Wine (the toolchain's emulator).
set -euo pipefail
# Its Windows header hides the user interface API (NOUSER), which mingw-w64's
# COM headers, pulled in by the access-control ones, cannot do without.
# (and it keeps them from seeing the COM types by faking their include guard).
sed -i '/#define NOUSER/d' include/apr.hwc
sed -i '/#define __wtypes_h__/d; /#undef __wtypes_h__/d' include/arch/win32/apr_private.h
# The interface-name functions it loads late are declared by iphlpapi.h, which
# it includes for Visual C++ only.
sed -i 's/#if defined(HAVE_IF_INDEXTONAME) \&\& defined(_MSC_VER)/#if defined(HAVE_IF_INDEXTONAME)/' \
  include/arch/win32/apr_arch_misc.h network_io/unix/sockaddr.c
sed -i "s/<Iphlpapi.h>/<iphlpapi.h>/" include/arch/win32/apr_arch_misc.h
sed -i 's/COMMAND \$<TARGET_FILE:gen_test_char>/COMMAND gen_test_char/' CMakeLists.txt
# Its Windows atomics need no help; without this its Unix header, seeing gcc
# on x86-64, asks for a 64-bit fallback the Windows build does not compile.
CFLAGS="$CFLAGS -DUSE_ATOMICS_GENERIC" \
cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DMIN_WINDOWS_VER=Windows7
cmake --build build -j"$JOBS" --target apr-1
install -D -m644 build/libapr-1.a "$PREFIX/lib/libapr-1.a"
install -D -m644 -t "$PREFIX/include/apr-1" include/*.h build/apr.h
