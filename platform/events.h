// Events as the pipes see them: an overlapped transaction hands its unfinished
// reply to the event named in its OVERLAPPED, and whoever waits on that event
// drives the transaction to its end.
#pragma once

#include <memory>

#include "platform/windows.h"

namespace platform {

class PendingOperation {
public:
    virtual ~PendingOperation() = default;
    // Waits up to `milliseconds` for the operation to end and records its
    // outcome; true once it has ended (also when it ended in failure).
    virtual bool Finish(DWORD milliseconds) = 0;
};

// Attaches `operation` to the unnamed event `event`, which is reset. The
// event keeps only a weak reference: an operation whose owner went away is
// simply never finished. False (with the last error set) for any other handle.
bool AttachPendingOperation(HANDLE event, const std::shared_ptr<PendingOperation>& operation);

// What SetEvent does, for the layer's own use: a fault a test meant for
// SetEvent does not reach the operations that signal an event as they end.
BOOL SignalEvent(HANDLE event);

}  // namespace platform
