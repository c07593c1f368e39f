#include "descriptors.h"

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/unique_fd.h"

namespace platform::windows {
namespace {

class DescriptorTable {
public:
    int Add(std::unique_ptr<Source> source) {
        const std::lock_guard lock(m_mutex);
        // Never reused, so a late wake-up or completion meant for a closed
        // descriptor cannot reach a newer source under the same number.
        const int fd = m_next++;
        m_sources.emplace(fd, std::move(source));
        return fd;
    }

    Source* Find(int fd) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_sources.find(fd);
        return found == m_sources.end() ? nullptr : found->second.get();
    }

    // Taken out under the lock, destroyed outside it: a source's end may
    // cancel operations and close handles.
    std::unique_ptr<Source> Take(int fd) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_sources.find(fd);
        if (found == m_sources.end()) {
            return nullptr;
        }
        std::unique_ptr<Source> source = std::move(found->second);
        m_sources.erase(found);
        return source;
    }

private:
    std::mutex m_mutex;
    int m_next = 3;
    std::map<int, std::unique_ptr<Source>> m_sources;
};

DescriptorTable& Table() {
    static DescriptorTable table;
    return table;
}

}  // namespace

OperationSlot::OperationSlot(Source& owner) : m_operation(new Operation) { m_operation->owner = &owner; }

OperationSlot::~OperationSlot() {
    if (!m_operation->underWay) {
        delete m_operation;
        return;
    }
    // The operation writes into its source's buffers until it is cancelled,
    // so the source waits for that; the port frees the operation once it
    // hands the cancellation's completion over (DispatchCompletions).
    m_operation->owner = nullptr;
    CancelIoEx(m_operation->handle, &m_operation->overlapped);
    DWORD bytes = 0;
    while (!GetOverlappedResult(m_operation->handle, &m_operation->overlapped, &bytes, TRUE) &&
           GetLastError() == ERROR_IO_INCOMPLETE) {
    }
}

OVERLAPPED* OperationSlot::Begin(HANDLE handle) {
    m_operation->overlapped = OVERLAPPED{};
    m_operation->handle = handle;
    m_operation->underWay = true;
    return &m_operation->overlapped;
}

bool OperationSlot::Started(bool succeeded, DWORD error) {
    // A call that finished at once, or with a warning such as a message
    // longer than the room, still queues its completion; only a failure
    // outright does not.
    if (!succeeded && error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
        m_operation->underWay = false;
    }
    return m_operation->underWay;
}

HANDLE Port() {
    static const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    return port;
}

bool TieToPort(HANDLE handle) { return Port() != nullptr && CreateIoCompletionPort(handle, Port(), 0, 0) != nullptr; }

bool DispatchCompletions(DWORD timeoutMs) {
    if (Port() == nullptr) {
        return false;
    }
    std::array<OVERLAPPED_ENTRY, 64> entries{};
    ULONG count = 0;
    if (!GetQueuedCompletionStatusEx(Port(), entries.data(), static_cast<ULONG>(entries.size()), &count, timeoutMs,
                                     FALSE)) {
        return GetLastError() == WAIT_TIMEOUT;
    }
    for (ULONG i = 0; i < count; ++i) {
        // A wake-up carries no operation.
        if (entries[i].lpOverlapped == nullptr) {
            continue;
        }
        auto* operation = reinterpret_cast<Operation*>(entries[i].lpOverlapped);
        operation->underWay = false;
        if (operation->owner == nullptr) {
            delete operation;
            continue;
        }
        DWORD bytes = 0;
        const DWORD error =
            GetOverlappedResult(operation->handle, &operation->overlapped, &bytes, FALSE) ? 0 : GetLastError();
        operation->owner->Completed(*operation, bytes, error);
    }
    return true;
}

void WakeDispatcher() {
    if (Port() != nullptr) {
        PostQueuedCompletionStatus(Port(), 0, 0, nullptr);
    }
}

int AddDescriptor(std::unique_ptr<Source> source) {
    if (Port() == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    return Table().Add(std::move(source));
}

Source* FindSource(int fd) { return Table().Find(fd); }

}  // namespace platform::windows

namespace platform {

void CloseDescriptor(int fd) { windows::Table().Take(fd).reset(); }

}  // namespace platform
