// The rule that turns a failed working-copy query into an answer.
#pragma once

namespace tarnwick {

// Whether a folder whose working-copy query failed with `errorCode` still
// counts as versioned. Not a working copy, not a file, path not found, an
// unsupported feature and operating-system errors say no; anything else (a
// corrupt, locked or outdated working copy) says yes.
bool QueryErrorMeansVersioned(int errorCode);

}  // namespace tarnwick
