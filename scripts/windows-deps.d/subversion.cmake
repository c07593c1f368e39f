# Builds the Subversion libraries a working-copy client links, as static
# libraries for Windows. Subversion 1.14 has no CMake build of its own and its
# Windows build generates Visual Studio projects, so this lists what those
# projects compile. Repository access is compiled without any access module:
# the plugin never contacts a repository.
cmake_minimum_required(VERSION 3.16)
project(subversion_client C)

set(DEPS_PREFIX "" CACHE PATH "where APR, APR-util, SQLite, zlib and expat are installed")

# The Windows configuration header, without the lines that link the
# repository access and filesystem modules in, and knowing gcc's name for x64.
file(READ subversion/svn_private_config.hw config)
string(REPLACE "defined(_M_X64)" "(defined(_M_X64) || defined(__x86_64__))" config "${config}")
string(REGEX REPLACE "#define SVN_LIBSVN_(RA|FS)_LINKS_[A-Z_]+" "" config "${config}")
file(WRITE ${CMAKE_BINARY_DIR}/svn_private_config.h "${config}")

# The code-page conversion asks COM for MLang; Visual C++ finds its two GUIDs
# in uuid.lib, mingw-w64 declares them only.
file(WRITE ${CMAKE_BINARY_DIR}/mlang_guids.c [=[
#include <windows.h>
const CLSID CLSID_CMultiLanguage = {0x275c23e2, 0x3747, 0x11d0, {0x9f, 0xea, 0x00, 0xaa, 0x00, 0x3f, 0x86, 0x46}};
const IID IID_IMultiLanguage = {0x275c23e1, 0x3747, 0x11d0, {0x9f, 0xea, 0x00, 0xaa, 0x00, 0x3f, 0x86, 0x46}};
]=])

set(libraries subr delta diff wc ra client)
file(GLOB subr_extra subversion/libsvn_subr/lz4/*.c)
list(APPEND subr_extra ${CMAKE_BINARY_DIR}/mlang_guids.c)
foreach(library ${libraries})
  file(GLOB sources subversion/libsvn_${library}/*.c)
  if(library STREQUAL "subr")
    list(APPEND sources ${subr_extra})
  endif()
  add_library(svn_${library}-1 STATIC ${sources})
  target_include_directories(svn_${library}-1 PRIVATE
    ${CMAKE_BINARY_DIR} subversion/include ${DEPS_PREFIX}/include/apr-1 ${DEPS_PREFIX}/include)
  target_compile_definitions(svn_${library}-1 PRIVATE
    WIN32 _WINDOWS APR_DECLARE_STATIC APU_DECLARE_STATIC XML_STATIC
    SVN_INTERNAL_LZ4 SVN_INTERNAL_UTF8PROC=1)
  install(TARGETS svn_${library}-1 ARCHIVE DESTINATION lib)
endforeach()
install(DIRECTORY subversion/include/ DESTINATION include/subversion-1
        FILES_MATCHING PATTERN "svn_*.h" PATTERN "private" EXCLUDE)
