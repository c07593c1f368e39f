// Claiming a socket file: what is left of a process that died is taken over,
// a live owner is left alone, however busy it is.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "platform/unique_fd.h"
#include "tests/support/sandbox.h"

namespace {

using platform::LocalSocketClaim;
using platform::UniqueFd;

UniqueFd BoundSocket(int type, const std::string& path) {
    UniqueFd socket(::socket(AF_UNIX, type, 0));
    const auto address = platform::LocalSocketAddress::Of(path);
    EXPECT_TRUE(address.has_value());
    EXPECT_EQ(bind(socket.Get(), address->Get(), address->Size()), 0);
    return socket;
}

// What is at the path before the claim; the sockets that must stay open.
using Occupant = std::function<std::vector<UniqueFd>(int type, const std::string& path)>;

std::vector<UniqueFd> Nothing(int, const std::string&) { return {}; }

std::vector<UniqueFd> DeadOwner(int type, const std::string& path) {
    BoundSocket(type, path);  // closed at once, its file stays
    return {};
}

std::vector<UniqueFd> LiveOwner(int type, const std::string& path) {
    std::vector<UniqueFd> owner;
    owner.push_back(BoundSocket(type, path));
    if (type != SOCK_DGRAM) {
        EXPECT_EQ(listen(owner.back().Get(), 4), 0);
    }
    return owner;
}

// A server that accepts nobody, with its queue of connections full.
std::vector<UniqueFd> SwampedOwner(int type, const std::string& path) {
    std::vector<UniqueFd> sockets;
    sockets.push_back(BoundSocket(type, path));
    EXPECT_EQ(listen(sockets.back().Get(), 0), 0);
    const auto address = platform::LocalSocketAddress::Of(path);
    for (;;) {
        UniqueFd client(::socket(AF_UNIX, type | SOCK_NONBLOCK, 0));
        if (connect(client.Get(), address->Get(), address->Size()) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            break;
        }
        sockets.push_back(std::move(client));
    }
    return sockets;
}

// In a folder too deep for an address the claim works alike, through the folder.
TEST(LocalSocket, ClaimsAFileThatNobodyAnswersOnAndLeavesALiveOneAlone) {
    const struct {
        const char* what;
        int type;
        Occupant occupant;
        LocalSocketClaim expected;
    } cases[] = {
        {"nothing there", SOCK_SEQPACKET, Nothing, LocalSocketClaim::Bound},
        {"a server that died", SOCK_SEQPACKET, DeadOwner, LocalSocketClaim::Bound},
        {"a receiver that died", SOCK_DGRAM, DeadOwner, LocalSocketClaim::Bound},
        {"a live server", SOCK_SEQPACKET, LiveOwner, LocalSocketClaim::AlreadyServed},
        {"a live receiver", SOCK_DGRAM, LiveOwner, LocalSocketClaim::AlreadyServed},
        {"a live server with a full queue", SOCK_SEQPACKET, SwampedOwner, LocalSocketClaim::AlreadyServed},
    };
    for (const bool deep : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (deep ? ", deep" : ""));
            tarnwick::test::TempDir dir;
            const std::string path = (deep ? tarnwick::test::DeepFolder(dir, 150) : dir.Path()) + "/socket";
            const std::vector<UniqueFd> occupant = c.occupant(c.type, path);

            const UniqueFd claimant(::socket(AF_UNIX, c.type | SOCK_CLOEXEC, 0));
            ASSERT_EQ(platform::BindLocalSocket(claimant.Get(), path), c.expected);
            sockaddr_un name{};
            socklen_t length = sizeof name;
            ASSERT_EQ(getsockname(claimant.Get(), reinterpret_cast<sockaddr*>(&name), &length), 0);
            if (c.expected != LocalSocketClaim::Bound) {
                EXPECT_EQ(length, sizeof name.sun_family) << "the claimant took a name after all";
                continue;
            }
            struct stat file {};
            ASSERT_EQ(stat(path.c_str(), &file), 0);
            EXPECT_TRUE(S_ISSOCK(file.st_mode));
            if (!deep) {
                EXPECT_EQ(std::string(name.sun_path), path);
            }
            // The file leads to the claimant now, not to a dead socket.
            if (c.type != SOCK_DGRAM) {
                ASSERT_EQ(listen(claimant.Get(), 1), 0);
            }
            const UniqueFd sender(::socket(AF_UNIX, c.type, 0));
            const auto address = platform::LocalSocketAddress::Of(path);
            ASSERT_TRUE(address.has_value());
            EXPECT_EQ(connect(sender.Get(), address->Get(), address->Size()), 0);
        }
    }
}

// Only a file's own name must fit into an address, with the few bytes that
// name its folder's descriptor.
TEST(LocalSocket, ANameTooLongForAnAddressIsRefused) {
    const std::string path = "/tmp/" + std::string(200, 'x');
    errno = 0;
    EXPECT_FALSE(platform::LocalSocketAddress::Of(path).has_value());
    EXPECT_EQ(errno, ENAMETOOLONG);
    const UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    EXPECT_EQ(platform::BindLocalSocket(socket.Get(), path), LocalSocketClaim::Failed);
}

}  // namespace
