// The system calls of the platform layer, each through the fault table
// first (in the manner of a VFS's table of system calls), so a test can make
// the Nth one of them fail with a chosen errno and count them. They behave
// exactly as the calls they are named after; a fault sets errno and returns
// what the call returns on failure.
//
// Calls outside the table, and why:
// - code that runs in the child of fork() before exec calls the system
//   directly: the table takes a lock, which a child of a threaded process
//   may not;
// - pthread_sigmask and signal fail only for an argument no caller passes
//   (an unknown `how`, an invalid signal number), so a fault on them would
//   stand for nothing a system does; the mask is restored in a destructor,
//   which could not report it anyway;
// - openlog, syslog and closelog report no failure at all: the C library
//   drops a line nobody receives, so there is nothing for a fault to stand
//   for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform::sys {

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, std::size_t size);
ssize_t Write(int fd, const void* buffer, std::size_t size);
int Close(int fd);
int Rename(const char* from, const char* to);
int Renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
int Link(const char* existing, const char* name);
int Unlink(const char* path);
int Fsync(int fd);
int Fstat(int fd, struct stat* info);
int Stat(const char* path, struct stat* info);
int Lstat(const char* path, struct stat* info);
char* Realpath(const char* path, char* resolved);
char* Getcwd(char* buffer, std::size_t size);
int Faccessat(int folder, const char* path, int mode, int flags);
int Mkdir(const char* path, mode_t mode);
// mkstemp, but the file is made with `mode` as open applies it: less the
// umask, or as the folder's default ACL says. Its descriptor is closed on exec.
int Mkstemp(char* pattern, mode_t mode);
int Fchmod(int fd, mode_t mode);
int Ftruncate(int fd, off_t size);
void* Mmap(void* address, std::size_t size, int protection, int flags, int fd, off_t offset);
int Munmap(void* address, std::size_t size);
int Fcntl(int fd, int command);
int Fcntl(int fd, int command, int argument);
int Fcntl(int fd, int command, struct flock* lock);
int Pipe2(int ends[2], int flags);
pid_t Fork();
pid_t Waitpid(pid_t process, int* status, int options);
// As posix_spawn, a failure is its returned error number; errno is left alone.
int PosixSpawn(pid_t* process, const char* path, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attributes, char* const arguments[], char* const environment[]);
int Kill(pid_t process, int signal);
int Socket(int domain, int type, int protocol);
int Bind(int fd, const sockaddr* address, socklen_t size);
int Connect(int fd, const sockaddr* address, socklen_t size);
int Shutdown(int fd, int how);
int Getsockopt(int fd, int level, int name, void* value, socklen_t* size);
int Setsockopt(int fd, int level, int name, const void* value, socklen_t size);
ssize_t Sendto(int fd, const void* data, std::size_t size, int flags, const sockaddr* to, socklen_t toSize);
ssize_t Send(int fd, const void* data, std::size_t size, int flags);
ssize_t Recv(int fd, void* data, std::size_t size, int flags);
ssize_t Recvmsg(int fd, msghdr* message, int flags);
int Poll(pollfd* fds, nfds_t count, int timeout);
ssize_t Sendmsg(int fd, const msghdr* message, int flags);
int MemfdCreate(const char* name, unsigned flags);
int Listen(int fd, int backlog);
int Accept4(int fd, sockaddr* address, socklen_t* size, int flags);
int EpollCreate1(int flags);
int EpollCtl(int epoll, int op, int fd, epoll_event* event);
int EpollWait(int epoll, epoll_event* events, int count, int timeout);
int InotifyInit1(int flags);
int InotifyAddWatch(int fd, const char* path, std::uint32_t mask);
int InotifyRmWatch(int fd, int watch);
int Eventfd(unsigned initial, int flags);
int Flock(int fd, int operation);
int Lsetxattr(const char* path, const char* name, const void* value, std::size_t size, int flags);
int Lremovexattr(const char* path, const char* name);
int Signalfd(int fd, const sigset_t* signals, int flags);
int Chdir(const char* path);
int CloseRange(unsigned first, unsigned last, int flags);
int Dup2(int fd, int into);
// As isatty: 1 for a terminal, else 0 with errno saying why.
int Isatty(int fd);

}  // namespace platform::sys
