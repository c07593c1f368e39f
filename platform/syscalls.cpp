/*
 * Wraps system calls so that a test can make them fail or move fewer bytes than asked. Through
 * asks the fault table first and then either sets errno and returns the call's failure value, or
 * runs the real call and passes on its result and errno. PosixSpawn asks the table itself, because
 * its errors are returned rather than put in errno. Read, Write, Send, Sendto and Recv also obey
 * the verdict's byte cap. Mkstemp is the one wrapper with an algorithm of its own, in
 * CreateUniqueFile.
 */
#include "syscalls.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "faults.h"
#include "platform/unique_fd.h"

namespace platform::sys {
namespace {

// Makes `call` unless a test's fault says it fails; `run` gets the most
// bytes the call may move.
template <class Result, class Run>
Result Through(Syscall call, Result failed, Run run) {
    // The table is asked once per wrapper call and before the real call, so an injected failure
    // has no effect on the system: no file is made, no byte is moved.
    const Verdict verdict = ConsultFaults(call);
    if (verdict.error != 0) {
        errno = verdict.error;
        return failed;
    }
    // Nothing follows the real call here, so its errno reaches the caller. With a cap of 10, a
    // read of 4096 bytes asks the kernel for 10, which looks to the caller like an ordinary short
    // read.
    return run(verdict.cap);
}

// The six X's at the end of `pattern` become letters and digits until the
// name is new, as mkstemp makes them; O_EXCL makes sure the file is new.
int CreateUniqueFile(char* pattern, mode_t mode) {
    // 62 characters in 6 places give 62^6, about 56.8 billion names.
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t kPlaces = 6;
    const std::size_t length = std::strlen(pattern);
    // The length is tested first, since a shorter pattern would put the start of the comparison
    // before the string. The pattern is overwritten in place, so it must be writable memory.
    if (length < kPlaces || std::string_view(pattern + length - kPlaces) != "XXXXXX") {
        errno = EINVAL;
        return -1;
    }
    // Shared by all threads and calls in the process; being atomic, it hands each attempt its own
    // count.
    static std::atomic<std::uint64_t> counter{0};
    // The loop goes on only after EEXIST, so when 100 names were all taken the caller gets -1 with
    // errno still EEXIST from the last open.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t value = 0;
        // GRND_NONBLOCK makes the call fail rather than wait when the kernel's random pool is not
        // ready yet, as can happen early in boot.
        if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
            // Only a collision costs more: the next attempt.
            value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<std::uint64_t>(getpid()) << 40);
        }
        // The multiplier is odd, so different counts give different offsets modulo 2^64. Two
        // threads that read the same clock value in the fallback therefore still start from
        // different numbers. Unsigned overflow simply wraps.
        value += counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
        // Writes the value in base 62, lowest digit first. For example 63 gives 63 % 62 = 1, then
        // 1, then zeros, so the six places become bbaaaa.
        for (std::size_t place = length - kPlaces; place < length; ++place) {
            pattern[place] = kLetters[value % kLetters.size()];
            value /= kLetters.size();
        }
        // O_EXCL also refuses a symbolic link at that name, so the file is not created through
        // one.
        const int fd = ::open(pattern, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a taken name is worth another attempt. Other errors, such as a missing folder or a
        // full disk, would most likely meet the next name too, so they are returned at once.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

// The mode matters only when the flags can create a file; otherwise open ignores it.
int Open(const char* path, int flags, mode_t mode) {
    return Through(Syscall::Open, -1, [&](std::size_t) { return ::open(path, flags, mode); });
}

// Result is spelled out because -1 alone would make it int, while read returns the wider ssize_t.
// As with read itself, 0 means end of file and a short count is no error.
ssize_t Read(int fd, void* buffer, std::size_t size) {
    return Through<ssize_t>(Syscall::Read, -1,
                            [&](std::size_t cap) { return ::read(fd, buffer, std::min(size, cap)); });
}

// May write less than size, through the cap or through the kernel, so a caller that needs all of
// it written has to loop.
ssize_t Write(int fd, const void* buffer, std::size_t size) {
    return Through<ssize_t>(Syscall::Write, -1,
                            [&](std::size_t cap) { return ::write(fd, buffer, std::min(size, cap)); });
}

int Close(int fd) {
    return Through(Syscall::Close, -1, [&](std::size_t) { return ::close(fd); });
}

int Rename(const char* from, const char* to) {
    return Through(Syscall::Rename, -1, [&](std::size_t) { return ::rename(from, to); });
}

int Renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    return Through(Syscall::Renameat2, -1,
                   [&](std::size_t) { return ::renameat2(fromFolder, from, toFolder, to, flags); });
}

int Link(const char* existing, const char* name) {
    return Through(Syscall::Link, -1, [&](std::size_t) { return ::link(existing, name); });
}

int Unlink(const char* path) {
    return Through(Syscall::Unlink, -1, [&](std::size_t) { return ::unlink(path); });
}

int Fsync(int fd) {
    return Through(Syscall::Fsync, -1, [&](std::size_t) { return ::fsync(fd); });
}

int Fstat(int fd, struct stat* info) {
    return Through(Syscall::Fstat, -1, [&](std::size_t) { return ::fstat(fd, info); });
}

int Stat(const char* path, struct stat* info) {
    return Through(Syscall::Stat, -1, [&](std::size_t) { return ::stat(path, info); });
}

int Lstat(const char* path, struct stat* info) {
    return Through(Syscall::Lstat, -1, [&](std::size_t) { return ::lstat(path, info); });
}

// Failure is a null pointer here, and the type is named because nullptr alone would not deduce
// char*. When resolved is null, realpath allocates the result and the caller must free it.
char* Realpath(const char* path, char* resolved) {
    return Through<char*>(Syscall::Realpath, nullptr, [&](std::size_t) { return ::realpath(path, resolved); });
}

// A buffer too small for the path and its terminator gives null with errno ERANGE.
char* Getcwd(char* buffer, std::size_t size) {
    return Through<char*>(Syscall::Getcwd, nullptr, [&](std::size_t) { return ::getcwd(buffer, size); });
}

int Faccessat(int folder, const char* path, int mode, int flags) {
    return Through(Syscall::Faccessat, -1, [&](std::size_t) { return ::faccessat(folder, path, mode, flags); });
}

int Mkdir(const char* path, mode_t mode) {
    return Through(Syscall::Mkdir, -1, [&](std::size_t) { return ::mkdir(path, mode); });
}

// Counts as one Mkstemp call however many names are tried. The open inside goes straight to the
// system, so a fault set for Open does not reach it.
int Mkstemp(char* pattern, mode_t mode) {
    return Through(Syscall::Mkstemp, -1, [&](std::size_t) { return CreateUniqueFile(pattern, mode); });
}

int Fchmod(int fd, mode_t mode) {
    return Through(Syscall::Fchmod, -1, [&](std::size_t) { return ::fchmod(fd, mode); });
}

int Ftruncate(int fd, off_t size) {
    return Through(Syscall::Ftruncate, -1, [&](std::size_t) { return ::ftruncate(fd, size); });
}

// Failure is MAP_FAILED, not null, so callers must compare with that value.
void* Mmap(void* address, std::size_t size, int protection, int flags, int fd, off_t offset) {
    return Through(Syscall::Mmap, MAP_FAILED,
                   [&](std::size_t) { return ::mmap(address, size, protection, flags, fd, offset); });
}

int Munmap(void* address, std::size_t size) {
    return Through(Syscall::Munmap, -1, [&](std::size_t) { return ::munmap(address, size); });
}

// The three overloads share one entry in the table, so a count or fault for Fcntl covers them
// together. They exist because fcntl is variadic: the argument's type has to be the one the
// command expects.
int Fcntl(int fd, int command) {
    return Through(Syscall::Fcntl, -1, [&](std::size_t) { return ::fcntl(fd, command); });
}

int Fcntl(int fd, int command, int argument) {
    return Through(Syscall::Fcntl, -1, [&](std::size_t) { return ::fcntl(fd, command, argument); });
}

int Fcntl(int fd, int command, struct flock* lock) {
    return Through(Syscall::Fcntl, -1, [&](std::size_t) { return ::fcntl(fd, command, lock); });
}

int Pipe2(int ends[2], int flags) {
    return Through(Syscall::Pipe2, -1, [&](std::size_t) { return ::pipe2(ends, flags); });
}

// The table is asked before the process splits. The child returns from here with 0 without
// touching the table or its lock again.
pid_t Fork() {
    return Through<pid_t>(Syscall::Fork, -1, [&](std::size_t) { return ::fork(); });
}

// With WNOHANG, 0 means that the child is still running; this is a result and not a failure.
pid_t Waitpid(pid_t process, int* status, int options) {
    return Through<pid_t>(Syscall::Waitpid, -1, [&](std::size_t) { return ::waitpid(process, status, options); });
}

// Through does not fit here, since it would write errno and return a fixed failure value. An
// injected error number is returned as it is, and 0 means success.
int PosixSpawn(pid_t* process, const char* path, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attributes, char* const arguments[], char* const environment[]) {
    const Verdict verdict = ConsultFaults(Syscall::PosixSpawn);
    return verdict.error != 0 ? verdict.error
                              : ::posix_spawn(process, path, actions, attributes, arguments, environment);
}

int Kill(pid_t process, int signal) {
    return Through(Syscall::Kill, -1, [&](std::size_t) { return ::kill(process, signal); });
}

int Socket(int domain, int type, int protocol) {
    return Through(Syscall::Socket, -1, [&](std::size_t) { return ::socket(domain, type, protocol); });
}

int Bind(int fd, const sockaddr* address, socklen_t size) {
    return Through(Syscall::Bind, -1, [&](std::size_t) { return ::bind(fd, address, size); });
}

int Connect(int fd, const sockaddr* address, socklen_t size) {
    return Through(Syscall::Connect, -1, [&](std::size_t) { return ::connect(fd, address, size); });
}

int Shutdown(int fd, int how) {
    return Through(Syscall::Shutdown, -1, [&](std::size_t) { return ::shutdown(fd, how); });
}

int Getsockopt(int fd, int level, int name, void* value, socklen_t* size) {
    return Through(Syscall::Getsockopt, -1, [&](std::size_t) { return ::getsockopt(fd, level, name, value, size); });
}

int Setsockopt(int fd, int level, int name, const void* value, socklen_t size) {
    return Through(Syscall::Setsockopt, -1, [&](std::size_t) { return ::setsockopt(fd, level, name, value, size); });
}

// On a datagram socket a cap makes the datagram itself shorter; on a stream the caller can send
// the rest later.
ssize_t Sendto(int fd, const void* data, std::size_t size, int flags, const sockaddr* to, socklen_t toSize) {
    return Through<ssize_t>(Syscall::Sendto, -1, [&](std::size_t cap) {
        return ::sendto(fd, data, std::min(size, cap), flags, to, toSize);
    });
}

ssize_t Send(int fd, const void* data, std::size_t size, int flags) {
    return Through<ssize_t>(Syscall::Send, -1,
                            [&](std::size_t cap) { return ::send(fd, data, std::min(size, cap), flags); });
}

// A result of 0 on a stream socket means that the peer has finished sending.
ssize_t Recv(int fd, void* data, std::size_t size, int flags) {
    return Through<ssize_t>(Syscall::Recv, -1,
                            [&](std::size_t cap) { return ::recv(fd, data, std::min(size, cap), flags); });
}

// The cap is not applied, because the sizes sit in the message's own list of buffers. A fault can
// make this call fail but not shorten it; the same holds for Sendmsg.
ssize_t Recvmsg(int fd, msghdr* message, int flags) {
    return Through<ssize_t>(Syscall::Recvmsg, -1, [&](std::size_t) { return ::recvmsg(fd, message, flags); });
}

// A count of 0 is allowed and turns the call into a plain sleep of timeout milliseconds. A
// negative timeout waits without limit.
int Poll(pollfd* fds, nfds_t count, int timeout) {
    return Through(Syscall::Poll, -1, [&](std::size_t) { return ::poll(fds, count, timeout); });
}

ssize_t Sendmsg(int fd, const msghdr* message, int flags) {
    return Through<ssize_t>(Syscall::Sendmsg, -1, [&](std::size_t) { return ::sendmsg(fd, message, flags); });
}

int MemfdCreate(const char* name, unsigned flags) {
    return Through(Syscall::MemfdCreate, -1, [&](std::size_t) { return ::memfd_create(name, flags); });
}

int Listen(int fd, int backlog) {
    return Through(Syscall::Listen, -1, [&](std::size_t) { return ::listen(fd, backlog); });
}

int Accept4(int fd, sockaddr* address, socklen_t* size, int flags) {
    return Through(Syscall::Accept4, -1, [&](std::size_t) { return ::accept4(fd, address, size, flags); });
}

int EpollCreate1(int flags) {
    return Through(Syscall::EpollCreate1, -1, [&](std::size_t) { return ::epoll_create1(flags); });
}

int EpollCtl(int epoll, int op, int fd, epoll_event* event) {
    return Through(Syscall::EpollCtl, -1, [&](std::size_t) { return ::epoll_ctl(epoll, op, fd, event); });
}

// Returns how many events were filled in, with 0 for a timeout.
int EpollWait(int epoll, epoll_event* events, int count, int timeout) {
    return Through(Syscall::EpollWait, -1, [&](std::size_t) { return ::epoll_wait(epoll, events, count, timeout); });
}

int InotifyInit1(int flags) {
    return Through(Syscall::InotifyInit1, -1, [&](std::size_t) { return ::inotify_init1(flags); });
}

int InotifyAddWatch(int fd, const char* path, std::uint32_t mask) {
    return Through(Syscall::InotifyAddWatch, -1, [&](std::size_t) { return ::inotify_add_watch(fd, path, mask); });
}

int InotifyRmWatch(int fd, int watch) {
    return Through(Syscall::InotifyRmWatch, -1, [&](std::size_t) { return ::inotify_rm_watch(fd, watch); });
}

int Eventfd(unsigned initial, int flags) {
    return Through(Syscall::Eventfd, -1, [&](std::size_t) { return ::eventfd(initial, flags); });
}

int Flock(int fd, int operation) {
    return Through(Syscall::Flock, -1, [&](std::size_t) { return ::flock(fd, operation); });
}

// Acts on a symbolic link itself rather than on its target, as Lremovexattr does.
int Lsetxattr(const char* path, const char* name, const void* value, std::size_t size, int flags) {
    return Through(Syscall::Lsetxattr, -1, [&](std::size_t) { return ::lsetxattr(path, name, value, size, flags); });
}

int Lremovexattr(const char* path, const char* name) {
    return Through(Syscall::Lremovexattr, -1, [&](std::size_t) { return ::lremovexattr(path, name); });
}

// An fd of -1 asks for a new descriptor; an existing signalfd has its signal set replaced instead.
// The signals must be blocked, or their usual handling takes them before they can be read.
int Signalfd(int fd, const sigset_t* signals, int flags) {
    return Through(Syscall::Signalfd, -1, [&](std::size_t) { return ::signalfd(fd, signals, flags); });
}

int Chdir(const char* path) {
    return Through(Syscall::Chdir, -1, [&](std::size_t) { return ::chdir(path); });
}

// Both ends of the range are included, so a last of ~0U reaches every descriptor from first
// upwards.
int CloseRange(unsigned first, unsigned last, int flags) {
    return Through(Syscall::CloseRange, -1, [&](std::size_t) { return ::close_range(first, last, flags); });
}

// Closes what was open at into and puts the copy there in one step. The copy is not close-on-exec.
int Dup2(int fd, int into) {
    return Through(Syscall::Dup2, -1, [&](std::size_t) { return ::dup2(fd, into); });
}

// The failure value is 0 and not -1, because isatty reports an error and a plain no in the same
// way.
int Isatty(int fd) {
    return Through(Syscall::Isatty, 0, [&](std::size_t) { return ::isatty(fd); });
}

}  // namespace platform::sys

namespace platform {

// Goes through sys::Close, so these closes are counted and can be made to fail like direct ones;
// the result has no way back to the caller.
void CloseDescriptor(int fd) {
    // close() releases the descriptor even when it reports an error;
    // retrying could close a descriptor another thread just got.
    (void)sys::Close(fd);
}

}  // namespace platform
