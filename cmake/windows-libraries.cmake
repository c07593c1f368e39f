# Subversion and its libraries for Windows, linked statically from the prefix
# that scripts/windows-deps fills (its --print-prefix option names it).
set(TARNWICK_MINGW_PREFIX "" CACHE PATH "The prefix of the cross-built Windows libraries")
if(NOT EXISTS "${TARNWICK_MINGW_PREFIX}/.complete")
  message(FATAL_ERROR "TARNWICK_MINGW_PREFIX must name a finished scripts/windows-deps prefix")
endif()
add_library(subversion INTERFACE)
target_include_directories(subversion SYSTEM INTERFACE
  ${TARNWICK_MINGW_PREFIX}/include/subversion-1 ${TARNWICK_MINGW_PREFIX}/include/apr-1 ${TARNWICK_MINGW_PREFIX}/include)
target_compile_definitions(subversion INTERFACE APR_DECLARE_STATIC APU_DECLARE_STATIC)
# In the order the static libraries need each other.
foreach(lib svn_client-1 svn_wc-1 svn_ra-1 svn_diff-1 svn_delta-1 svn_subr-1 aprutil-1 apr-1 expat sqlite3 z)
  target_link_libraries(subversion INTERFACE ${TARNWICK_MINGW_PREFIX}/lib/lib${lib}.a)
endforeach()
target_link_libraries(subversion INTERFACE ws2_32 mswsock rpcrt4 advapi32 shell32 ole32 crypt32 version psapi)
