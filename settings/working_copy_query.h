// The rule that turns a failed working-copy query into an answer, and the
// settings every reader of a working copy's database uses.
#pragma once

struct apr_pool_t;
struct svn_config_t;

namespace tarnwick {

// How long a reader of a working copy's database waits while another
// Subversion command holds it, instead of the library's ten seconds: hosts
// ask from their window's thread, and a long commit, update or cleanup must
// not freeze them. A busy working copy answers as unknown meanwhile.
constexpr int kWorkingCopyBusyTimeoutMs = 300;

// The library's "config" settings holding nothing but that wait for
// `busyTimeoutMs`; no settings file is read. Null when they cannot be made.
svn_config_t* WorkingCopySettings(int busyTimeoutMs, apr_pool_t* pool);

// Whether a folder whose working-copy query failed with `errorCode` still
// counts as versioned. Not a working copy, not a file, path not found, an
// unsupported feature and operating-system errors say no; anything else (a
// corrupt, locked or outdated working copy) says yes.
bool QueryErrorMeansVersioned(int errorCode);

}  // namespace tarnwick
