// "tarnwick debugview": the debug-output viewer of this user.
#pragma once

namespace tarnwick::host {

// Prints every debug text as it arrives, as UTF-8 on standard output, until
// SIGINT or SIGTERM.
int RunDebugView();

}  // namespace tarnwick::host
