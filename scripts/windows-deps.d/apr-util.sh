# APR-util's CMake build, static library only, with expat and without the
# database, directory and crypto drivers Subversion does not use.
set -euo pipefail
cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DAPR_INCLUDE_DIR="$PREFIX/include/apr-1" \
  -DAPR_LIBRARIES="$PREFIX/lib/libapr-1.a" -DEXPAT_INCLUDE_DIR="$PREFIX/include" \
  -DEXPAT_LIBRARY="$PREFIX/lib/libexpat.a" -DAPU_HAVE_ODBC=OFF -DAPR_HAS_LDAP=OFF -DAPU_HAVE_CRYPTO=OFF
cmake --build build -j"$JOBS" --target aprutil-1
install -D -m644 build/libaprutil-1.a "$PREFIX/lib/libaprutil-1.a"
install -D -m644 -t "$PREFIX/include/apr-1" include/*.h build/*.h
