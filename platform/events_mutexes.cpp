// Events and mutexes. Unnamed events live in this process only; named events
// and mutexes are files in the user's private folder, so that every process
// of the user reaches the same object by name.
//
// A named object's file carries open-file-description locks on single bytes:
// every handle holds a read lock on the holders byte for its whole life, so
// the object exists exactly while somebody holds a handle, even after a crash
// (the kernel drops the locks with the process). Opening and every state
// change happen under a write lock on the gate byte.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "errors.h"
#include "events.h"
#include "faults.h"
#include "kernel_object.h"
#include "platform/posix.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes of a named object's file.
constexpr off_t kGateByte = 0;
constexpr off_t kHoldersByte = 1;
constexpr off_t kStateByte = 2;  // events: 1 while signalled
constexpr off_t kKindByte = 3;

enum class Kind : char { ManualEvent = 1, AutoEvent = 2, Mutex = 3 };

// How often a wait on a named event looks at the event's file again.
constexpr auto kNamedPollInterval = std::chrono::milliseconds(5);

// Deadline of a wait; INFINITE has none.
class Deadline {
public:
    explicit Deadline(DWORD milliseconds)
        : m_infinite(milliseconds == INFINITE), m_end(Clock::now() + std::chrono::milliseconds(milliseconds)) {}
    bool Passed() const { return !m_infinite && Clock::now() >= m_end; }
    Clock::duration Remaining() const {
        return m_infinite ? Clock::duration::max() : std::max(Clock::duration::zero(), m_end - Clock::now());
    }
    DWORD RemainingMs() const {
        return m_infinite ? INFINITE
                          : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(Remaining()).count());
    }

private:
    bool m_infinite;
    Clock::time_point m_end;
};

class Event : public KernelObject {
public:
    virtual bool Set() = 0;
    virtual bool Reset() = 0;
};

class LocalEvent final : public Event {
public:
    LocalEvent(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}

    bool Set() override {
        {
            std::lock_guard guard(m_lock);
            m_signalled = true;
        }
        m_changed.notify_all();
        return true;
    }

    bool Reset() override {
        std::lock_guard guard(m_lock);
        m_signalled = false;
        return true;
    }

    void Attach(const std::shared_ptr<PendingOperation>& operation) {
        std::lock_guard guard(m_lock);
        m_signalled = false;
        m_pending = operation;
    }

    DWORD Wait(DWORD milliseconds) override {
        const Deadline deadline(milliseconds);
        std::shared_ptr<PendingOperation> pending;
        {
            std::lock_guard guard(m_lock);
            pending = m_pending.lock();
        }
        // The operation sets this event when it ends; run it without our lock.
        if (pending) {
            pending->Finish(deadline.RemainingMs());
        }
        std::unique_lock guard(m_lock);
        const auto signalled = [this] { return m_signalled; };
        const bool woken = milliseconds == INFINITE ? (m_changed.wait(guard, signalled), true)
                                                    : m_changed.wait_for(guard, deadline.Remaining(), signalled);
        if (!woken) {
            return WAIT_TIMEOUT;
        }
        if (!m_manualReset) {
            m_signalled = false;
        }
        return WAIT_OBJECT_0;
    }

private:
    const bool m_manualReset;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_signalled;
    std::weak_ptr<PendingOperation> m_pending;
};

bool LockByte(int fd, short type, off_t byte, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    int result;
    do {
        result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (result != 0 && wait && errno == EINTR);
    return result == 0;
}

// One handle's view of a named object's file.
class NamedObjectFile {
public:
    explicit NamedObjectFile(int fd) : m_fd(fd) {}
    ~NamedObjectFile() { close(m_fd); }  // drops this handle's locks with it
    NamedObjectFile(const NamedObjectFile&) = delete;
    NamedObjectFile& operator=(const NamedObjectFile&) = delete;

    // Holds the gate for one opening or state change.
    class Gate {
    public:
        explicit Gate(int fd) : m_fd(fd), m_held(LockByte(fd, F_WRLCK, kGateByte, true)) {}
        ~Gate() {
            if (m_held) {
                LockByte(m_fd, F_UNLCK, kGateByte, false);
            }
        }
        Gate(const Gate&) = delete;
        Gate& operator=(const Gate&) = delete;
        bool Held() const { return m_held; }

    private:
        int m_fd;
        bool m_held;
    };

    bool ReadByte(off_t offset, char& value) const { return pread(m_fd, &value, 1, offset) == 1; }
    bool WriteByte(off_t offset, char value) const { return pwrite(m_fd, &value, 1, offset) == 1; }
    int Descriptor() const { return m_fd; }

private:
    int m_fd;
};

// Opens (or first creates) the named object `name` of kind `kind`. For the
// first holder `initialise` fills the file; `existed` tells whether another
// handle held the object. Null with the last error set on failure.
template <class Initialise>
std::unique_ptr<NamedObjectFile> OpenNamedObject(LPCWSTR name, Kind kind, Initialise initialise, bool& existed) {
    const std::string path = NamedObjectPath(name);
    if (path.empty()) {
        FailWithErrno();
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        FailWithErrno();
        return nullptr;
    }
    auto file = std::make_unique<NamedObjectFile>(fd);
    const NamedObjectFile::Gate gate(fd);
    if (!gate.Held()) {
        FailWithErrno();
        return nullptr;
    }
    // Under the gate nobody else converts locks, so a write lock on the
    // holders byte succeeds exactly when no handle holds the object.
    existed = !LockByte(fd, F_WRLCK, kHoldersByte, false);
    if (!existed) {
        if (!file->WriteByte(kKindByte, static_cast<char>(kind)) || !initialise(*file)) {
            FailWithErrno();
            return nullptr;
        }
    } else {
        char stored = 0;
        if (!file->ReadByte(kKindByte, stored) ||
            (stored == static_cast<char>(Kind::Mutex)) != (kind == Kind::Mutex)) {
            SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to an object of another kind
            return nullptr;
        }
    }
    if (!LockByte(fd, F_RDLCK, kHoldersByte, true)) {
        FailWithErrno();
        return nullptr;
    }
    return file;
}

class NamedEvent final : public Event {
public:
    explicit NamedEvent(std::unique_ptr<NamedObjectFile> file) : m_file(std::move(file)) {}

    bool Set() override { return Store(1); }
    bool Reset() override { return Store(0); }

    DWORD Wait(DWORD milliseconds) override {
        const Deadline deadline(milliseconds);
        for (;;) {
            bool signalled = false;
            if (!TryConsume(signalled)) {
                return WAIT_FAILED;
            }
            if (signalled) {
                return WAIT_OBJECT_0;
            }
            if (deadline.Passed()) {
                return WAIT_TIMEOUT;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(kNamedPollInterval, deadline.Remaining()));
        }
    }

private:
    bool Store(char state) {
        const NamedObjectFile::Gate gate(m_file->Descriptor());
        if (!gate.Held() || !m_file->WriteByte(kStateByte, state)) {
            return FailWithErrno();
        }
        return true;
    }

    // A signal of an auto-reset event goes to exactly one waiter, whichever
    // process it runs in: the test and the reset share one gate.
    bool TryConsume(bool& signalled) {
        const NamedObjectFile::Gate gate(m_file->Descriptor());
        char state = 0;
        char kind = 0;
        if (!gate.Held() || !m_file->ReadByte(kStateByte, state) || !m_file->ReadByte(kKindByte, kind)) {
            return FailWithErrno();
        }
        signalled = state == 1;
        if (signalled && kind == static_cast<char>(Kind::AutoEvent) && !m_file->WriteByte(kStateByte, 0)) {
            return FailWithErrno();
        }
        return true;
    }

    std::unique_ptr<NamedObjectFile> m_file;
};

// Only the existence of a mutex is shared with other programs; ownership is
// not modelled, so waiting on it fails like waiting on any object that cannot
// be waited on.
class NamedMutex final : public KernelObject {
public:
    explicit NamedMutex(std::unique_ptr<NamedObjectFile> file) : m_file(std::move(file)) {}

private:
    std::unique_ptr<NamedObjectFile> m_file;
};

bool Unnamed(LPCWSTR name) { return name == nullptr || *name == u'\0'; }

HANDLE Register(std::shared_ptr<KernelObject> object, bool existed) {
    HANDLE handle = RegisterHandle(std::move(object));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace

bool AttachPendingOperation(HANDLE event, const std::shared_ptr<PendingOperation>& operation) {
    const auto local = LookupHandleAs<LocalEvent>(event);
    if (!local) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    local->Attach(operation);
    return true;
}

}  // namespace platform

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    using namespace platform;
    if (InjectedFailure("CreateEventW")) {
        return nullptr;
    }
    if (Unnamed(name)) {
        return Register(std::make_shared<LocalEvent>(manualReset != FALSE, initialState != FALSE), false);
    }
    const Kind kind = manualReset != FALSE ? Kind::ManualEvent : Kind::AutoEvent;
    const auto initialise = [&](const NamedObjectFile& file) {
        return file.WriteByte(kStateByte, initialState != FALSE ? 1 : 0);
    };
    bool existed = false;
    auto file = OpenNamedObject(name, kind, initialise, existed);
    return file ? Register(std::make_shared<NamedEvent>(std::move(file)), existed) : nullptr;
}

BOOL SetEvent(HANDLE event) {
    if (platform::InjectedFailure("SetEvent")) {
        return FALSE;
    }
    const auto object = platform::LookupHandleAs<platform::Event>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Set() ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE event) {
    if (platform::InjectedFailure("ResetEvent")) {
        return FALSE;
    }
    const auto object = platform::LookupHandleAs<platform::Event>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Reset() ? TRUE : FALSE;
}

// The initial owner flag is accepted and has no effect (see NamedMutex).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
    using namespace platform;
    if (InjectedFailure("CreateMutexW")) {
        return nullptr;
    }
    if (Unnamed(name)) {
        return Register(std::make_shared<KernelObject>(), false);
    }
    bool existed = false;
    auto file = OpenNamedObject(name, Kind::Mutex, [](const NamedObjectFile&) { return true; }, existed);
    return file ? Register(std::make_shared<NamedMutex>(std::move(file)), existed) : nullptr;
}
