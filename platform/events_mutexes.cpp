// Events and mutexes. Unnamed events live in this process only; named events
// and mutexes are files in the user's private folder, so that every process
// of the user reaches the same object by name.
//
// A named object's file carries open-file-description locks on single bytes:
// every handle holds a read lock on the holders byte for its whole life, so
// the object exists exactly while somebody holds a handle, even after a crash
// (the kernel drops the locks with the process). Every process maps the file
// and changes an event's state with atomic operations on the mapping, so no
// process waits for another to finish a change: a process stopped (SIGSTOP,
// a debugger) at any moment stops nobody else. The only lock taken for a
// moment is the gate, which serialises openings so that one of several first
// openers initialises the object; a gate that stays taken is waited for only
// briefly (see OpenNamedObject).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "errors.h"
#include "events.h"
#include "faults.h"
#include "kernel_object.h"
#include "platform/event_set_count.h"
#include "platform/posix.h"
#include "platform/unique_fd.h"
#include "syscalls.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Places in a named object's file. The first four bytes keep the places that
// builds before the shared mapping used, so that processes of both kinds can
// share an object while an upgrade is under way.
constexpr off_t kGateByte = 0;
constexpr off_t kHoldersByte = 1;
constexpr std::size_t kStateByte = 2;       // events: 1 while signalled
constexpr std::size_t kKindByte = 3;        // 0 until the creator has written it
constexpr std::size_t kSetCountOffset = 8;  // events: how often they were set, never reset
constexpr off_t kFileSize = 16;

enum class Kind : char { Unwritten = 0, ManualEvent = 1, AutoEvent = 2, Mutex = 3 };

// How often a wait on a named event looks at the event's state again.
constexpr auto kNamedPollInterval = std::chrono::milliseconds(5);
// How long an opening waits for another process's opening to end. Openings
// take microseconds; one that lasts longer belongs to a stopped process.
constexpr auto kGateWait = std::chrono::milliseconds(50);
constexpr auto kGatePollInterval = std::chrono::milliseconds(1);

static_assert(std::atomic_ref<char>::is_always_lock_free && std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "state shared between processes needs lock-free atomics");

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

bool LockByte(int fd, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return sys::Fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Takes a lock that another process may hold for a moment, trying again
// until `wait` has passed.
bool LockByteWithin(int fd, short type, off_t byte, Clock::duration wait) {
    const auto end = Clock::now() + wait;
    for (;;) {
        if (LockByte(fd, type, byte)) {
            return true;
        }
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kGatePollInterval);
    }
}

// Whether a handle other than the one on `fd` holds the object.
bool OtherHolders(int fd, bool& others) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kHoldersByte;
    probe.l_len = 1;
    if (sys::Fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        return false;
    }
    others = probe.l_type != F_UNLCK;
    return true;
}

// One handle's view of a named object's file: the descriptor that carries
// the handle's locks and the shared mapping of the object's state.
class NamedObjectFile {
public:
    explicit NamedObjectFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    // Closing the descriptor (with m_fd) drops this handle's locks.
    ~NamedObjectFile() {
        if (m_mapping != nullptr) {
            // Fails only for a range that is not a mapping, which this is.
            (void)sys::Munmap(m_mapping, kFileSize);
        }
    }
    NamedObjectFile(const NamedObjectFile&) = delete;
    NamedObjectFile& operator=(const NamedObjectFile&) = delete;

    // Grows a short file (only ever grows it, so openers may race) and maps it.
    bool Map() {
        struct stat info {};
        if (sys::Fstat(m_fd.Get(), &info) != 0 ||
            (info.st_size < kFileSize && sys::Ftruncate(m_fd.Get(), kFileSize) != 0)) {
            return false;
        }
        void* mapping = sys::Mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.Get(), 0);
        if (mapping == MAP_FAILED) {
            return false;
        }
        m_mapping = static_cast<char*>(mapping);
        return true;
    }

    std::atomic_ref<char> Byte(std::size_t offset) const { return std::atomic_ref<char>(m_mapping[offset]); }
    std::uint64_t* SetCount() const { return reinterpret_cast<std::uint64_t*>(m_mapping + kSetCountOffset); }
    int Descriptor() const { return m_fd.Get(); }

private:
    UniqueFd m_fd;
    char* m_mapping = nullptr;
};

// Holds the gate of a named object for one opening. A gate that another
// process keeps beyond a short wait is left alone and the opening goes on
// without it: the worst that can follow is that two first openers both
// initialise the object, or neither does and it keeps the state its file had.
class Gate {
public:
    explicit Gate(int fd) : m_fd(fd), m_held(LockByteWithin(fd, F_WRLCK, kGateByte, kGateWait)) {}
    ~Gate() {
        if (m_held) {
            // An unlock of a lock we hold fails only on a bad descriptor; the
            // lock then went with it.
            (void)LockByte(m_fd, F_UNLCK, kGateByte);
        }
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

private:
    int m_fd;
    bool m_held;
};

// Opens (or first creates) the named object `name` of kind `kind`. For the
// first holder `initialise` fills the state; `existed` tells whether another
// handle held the object. Null with the last error set on failure.
template <class Initialise>
std::shared_ptr<NamedObjectFile> OpenNamedObject(LPCWSTR name, Kind kind, Initialise initialise, bool& existed) {
    const std::string path = NamedObjectPath(name);
    if (path.empty()) {
        FailWithErrno();
        return nullptr;
    }
    UniqueFd opened(sys::Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!opened.Valid()) {
        FailWithErrno();
        return nullptr;
    }
    auto file = std::make_shared<NamedObjectFile>(std::move(opened));
    const int fd = file->Descriptor();
    const Gate gate(fd);
    if (!LockByteWithin(fd, F_RDLCK, kHoldersByte, kGateWait) || !OtherHolders(fd, existed) || !file->Map()) {
        FailWithErrno();
        return nullptr;
    }
    if (!existed) {
        initialise(*file);
        file->Byte(kKindByte).store(static_cast<char>(kind));
        return file;
    }
    // A kind not yet written belongs to a creator that has not finished.
    const auto stored = static_cast<Kind>(file->Byte(kKindByte).load());
    if (stored != Kind::Unwritten && (stored == Kind::Mutex) != (kind == Kind::Mutex)) {
        SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to an object of another kind
        return nullptr;
    }
    return file;
}

class NamedEvent final : public Event {
public:
    explicit NamedEvent(std::shared_ptr<NamedObjectFile> file) : m_file(std::move(file)) {}

    bool Set() override {
        m_file->Byte(kStateByte).store(1);
        std::atomic_ref<std::uint64_t>(*m_file->SetCount()).fetch_add(1);
        return true;
    }

    bool Reset() override {
        m_file->Byte(kStateByte).store(0);
        return true;
    }

    DWORD Wait(DWORD milliseconds) override {
        const Deadline deadline(milliseconds);
        while (!TryConsume()) {
            if (deadline.Passed()) {
                return WAIT_TIMEOUT;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(kNamedPollInterval, deadline.Remaining()));
        }
        return WAIT_OBJECT_0;
    }

    // The set count, kept alive by whoever holds it, even past this handle.
    std::shared_ptr<std::uint64_t> SetCount() const { return {m_file, m_file->SetCount()}; }

private:
    // A signal of an auto-reset event goes to exactly one waiter, whichever
    // process it runs in: the test and the reset are one atomic exchange.
    bool TryConsume() {
        std::atomic_ref<char> state = m_file->Byte(kStateByte);
        if (static_cast<Kind>(m_file->Byte(kKindByte).load()) == Kind::ManualEvent) {
            return state.load() == 1;
        }
        char signalled = 1;
        return state.compare_exchange_strong(signalled, 0);
    }

    std::shared_ptr<NamedObjectFile> m_file;
};

// Only the existence of a mutex is shared with other programs; ownership is
// not modelled, so waiting on it fails like waiting on any object that cannot
// be waited on.
class NamedMutex final : public KernelObject {
public:
    explicit NamedMutex(std::shared_ptr<NamedObjectFile> file) : m_file(std::move(file)) {}

private:
    std::shared_ptr<NamedObjectFile> m_file;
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

BOOL SignalEvent(HANDLE event) {
    const auto object = LookupHandleAs<Event>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Set() ? TRUE : FALSE;
}

struct EventSetCount::Followed {
    std::shared_ptr<std::uint64_t> count;
};

// The layer's own named events carry their count; the name adds nothing.
EventSetCount::EventSetCount(HANDLE event, std::u16string_view) {
    if (const auto named = LookupHandleAs<NamedEvent>(event)) {
        m_followed = std::make_shared<Followed>(Followed{named->SetCount()});
    }
}

std::uint64_t EventSetCount::Current() const {
    return m_followed ? std::atomic_ref<std::uint64_t>(*m_followed->count).load() : 0;
}

// Every set advances the layer's count already.
void SetEventForEveryone(HANDLE event, std::u16string_view) { SetEvent(event); }

}  // namespace platform

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    using namespace platform;
    if (InjectedFailure(Api::CreateEventW)) {
        return nullptr;
    }
    if (Unnamed(name)) {
        return Register(std::make_shared<LocalEvent>(manualReset != FALSE, initialState != FALSE), false);
    }
    const Kind kind = manualReset != FALSE ? Kind::ManualEvent : Kind::AutoEvent;
    const auto initialise = [&](const NamedObjectFile& file) {
        file.Byte(kStateByte).store(initialState != FALSE ? 1 : 0);
    };
    bool existed = false;
    auto file = OpenNamedObject(name, kind, initialise, existed);
    return file ? Register(std::make_shared<NamedEvent>(std::move(file)), existed) : nullptr;
}

BOOL SetEvent(HANDLE event) {
    if (platform::InjectedFailure(platform::Api::SetEvent)) {
        return FALSE;
    }
    return platform::SignalEvent(event);
}

BOOL ResetEvent(HANDLE event) {
    if (platform::InjectedFailure(platform::Api::ResetEvent)) {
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
    if (InjectedFailure(Api::CreateMutexW)) {
        return nullptr;
    }
    if (Unnamed(name)) {
        return Register(std::make_shared<KernelObject>(), false);
    }
    bool existed = false;
    auto file = OpenNamedObject(
        name, Kind::Mutex, [](const NamedObjectFile&) {}, existed);
    return file ? Register(std::make_shared<NamedMutex>(std::move(file)), existed) : nullptr;
}
