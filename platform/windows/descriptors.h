// Descriptors on Windows. The status cache program waits on pipe
// connections, its pipe listener, folder watches, wake-ups and console
// signals; on Windows these are handles whose overlapped operations finish
// on one completion port, not descriptors a kernel polls. So that the
// serving loop stays one code for both systems, each of them stands behind a
// descriptor number here, as a file does behind a descriptor on Linux: the
// loop holds, waits on and closes the number, and the source behind it says
// what it is ready for, level-triggered as epoll says it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/windows.h"

namespace platform::windows {

class Source;

// One overlapped operation of a source. It lives apart from its source: the
// system writes to it until its completion arrives, so one still under way
// when its source goes is cancelled and freed only when the port hands its
// completion over.
struct Operation {
    OVERLAPPED overlapped{};
    HANDLE handle = nullptr;
    Source* owner = nullptr;
    bool underWay = false;
};

// What a descriptor stands for.
class Source {
public:
    virtual ~Source() = default;
    // What it is ready for now, as platform::Readiness bits.
    virtual std::uint32_t Readiness() const { return 0; }
    // One of its operations finished: `error` is 0 on success, the system's
    // error otherwise (ERROR_MORE_DATA for a message longer than the room).
    virtual void Completed(Operation& operation, DWORD bytes, DWORD error) = 0;
};

// The one operation a source keeps going at a time on one of its handles.
class OperationSlot {
public:
    explicit OperationSlot(Source& owner);
    // Cancels the operation if it is still under way; the port frees it.
    ~OperationSlot();
    OperationSlot(const OperationSlot&) = delete;
    OperationSlot& operator=(const OperationSlot&) = delete;

    // Prepares the operation for a call on `handle` that starts it.
    OVERLAPPED* Begin(HANDLE handle);
    // After that call returned: a completion comes unless the call failed
    // outright, so Started(false, GetLastError()) when it returned FALSE.
    // False when no completion will come (the error is then the outcome).
    bool Started(bool succeeded, DWORD error);
    bool UnderWay() const { return m_operation->underWay; }

private:
    Operation* m_operation;
};

// The process's completion port, made on first use; null when the system
// gave none. Every handle a source starts operations on is tied to it.
HANDLE Port();
bool TieToPort(HANDLE handle);

// Hands every completion that arrives within `timeoutMs` (at least those
// already there, none waited for with 0) to its source; returns once one
// batch was handed over or the time ran out. False when the port failed.
bool DispatchCompletions(DWORD timeoutMs);

// Ends a wait in DispatchCompletions from any thread.
void WakeDispatcher();

// The descriptor of a new source, or -1 with errno set.
int AddDescriptor(std::unique_ptr<Source> source);
// The source behind `fd`, or null; the pointer lives until the descriptor
// is closed.
Source* FindSource(int fd);
template <class Kind>
Kind* FindSourceOf(int fd) {
    return dynamic_cast<Kind*>(FindSource(fd));
}

}  // namespace platform::windows
