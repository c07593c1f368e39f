// Local (AF_UNIX) sockets at a path: the pipes, their server and the debug
// output all name their sockets by file and claim those files alike.
#pragma once

#include <sys/un.h>

#include <optional>
#include <string>

namespace platform {

// The address of the socket file `path`; none (errno ENAMETOOLONG) when the
// path does not fit into one.
std::optional<sockaddr_un> LocalSocketAddress(const std::string& path);

enum class LocalSocketClaim { Bound, AlreadyServed, Failed };

// Binds `socket` to `path`. A socket file there that nobody answers on was
// left by a process that died, and is replaced; one that answers belongs to
// a live process and is left alone (AlreadyServed). Failed leaves errno set.
LocalSocketClaim BindLocalSocket(int socket, const std::string& path);

}  // namespace platform
