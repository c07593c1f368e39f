// The shared memory channel of a pipe connection, both ends in this process
// on two mappings of one file, as two processes map it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/message_channel.h"

namespace {

using platform::MessageChannel;
using platform::UniqueFd;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The server's end of the channel that `client` offers.
std::unique_ptr<MessageChannel> ServerEnd(const MessageChannel& client) {
    return MessageChannel::Adopt(UniqueFd(fcntl(client.File(), F_DUPFD_CLOEXEC, 0)));
}

TEST(MessageChannel, CarriesARequestAndItsReplyAndRingsOnlyASleeper) {
    const auto client = MessageChannel::Create();
    ASSERT_NE(client, nullptr);
    const auto server = ServerEnd(*client);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->IsFile(client->File()));

    std::vector<std::uint8_t> taken(64);
    EXPECT_FALSE(server->RequestWaiting());
    EXPECT_FALSE(client->PostRequest(Bytes("first")));  // nobody watches: ring
    ASSERT_TRUE(server->RequestWaiting());
    EXPECT_EQ(server->TakeRequest(taken), 5u);
    EXPECT_EQ(std::string(taken.begin(), taken.begin() + 5), "first");
    EXPECT_FALSE(server->RequestWaiting());
    EXPECT_FALSE(server->TakeRequest(taken));
    EXPECT_FALSE(client->TakeReply(taken));

    client->SetClientSleeping(true);
    EXPECT_TRUE(server->PostReply(Bytes("reply")));  // the sleeper needs the doorbell
    EXPECT_EQ(client->TakeReply(taken), 5u);
    EXPECT_EQ(std::string(taken.begin(), taken.begin() + 5), "reply");

    server->SetServerWatching(true);
    EXPECT_TRUE(client->PostRequest(Bytes("second")));  // watched: no doorbell
    EXPECT_FALSE(client->TakeReply(taken));             // the old reply is not this one's
    EXPECT_EQ(server->TakeRequest(taken), 6u);
    EXPECT_FALSE(server->PostReply(Bytes("longer than the buffer")));  // awake: no doorbell
    std::vector<std::uint8_t> small(4);
    EXPECT_EQ(client->TakeReply(small), 22u);  // the whole length, for the caller to refuse
    EXPECT_EQ(std::string(small.begin(), small.end()), "long");
}

// The other end's bytes are outside input: a slot that claims more than it
// holds is reported as longer than any message, and nothing beyond the slot
// or the reader's buffer is read or written.
TEST(MessageChannel, AClaimedLengthIsNeverTrusted) {
    const auto client = MessageChannel::Create();
    ASSERT_NE(client, nullptr);
    const auto server = ServerEnd(*client);
    ASSERT_NE(server, nullptr);
    client->PostRequest(Bytes("abc"));
    // The length word of the request slot, written as a hostile client would.
    void* raw = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, client->File(), 0);
    ASSERT_NE(raw, MAP_FAILED);
    const std::uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(static_cast<char*>(raw) + 4, &huge, sizeof(huge));
    munmap(raw, 8);

    std::vector<std::uint8_t> taken(8, 0xEE);
    const auto length = server->TakeRequest(std::span(taken).first(4));
    ASSERT_TRUE(length);
    EXPECT_GT(*length, MessageChannel::kSlotCapacity);
    EXPECT_EQ(std::string(taken.begin(), taken.begin() + 3), "abc");
    EXPECT_EQ(taken[4], 0xEE);
}

// A file the server could not rely on is refused: one that may still shrink
// or grow under the mapping, one of another size, one that is no memory file
// and one that may not be written.
TEST(MessageChannel, AdoptsOnlyASealedMemoryFileOfItsSize) {
    const auto good = MessageChannel::Create();
    ASSERT_NE(good, nullptr);
    struct stat info {};
    ASSERT_EQ(fstat(good->File(), &info), 0);
    const off_t size = info.st_size;

    const auto memoryFile = [&](off_t bytes, int seals) {
        UniqueFd file(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_EQ(ftruncate(file.Get(), bytes), 0);
        if (seals != 0) {
            EXPECT_EQ(fcntl(file.Get(), F_ADD_SEALS, seals), 0);
        }
        return file;
    };
    char pattern[] = "/tmp/channel-XXXXXX";
    UniqueFd plain(mkstemp(pattern));
    unlink(pattern);
    ASSERT_EQ(ftruncate(plain.Get(), size), 0);

    struct Case {
        const char* what;
        UniqueFd file;
        bool adopted;
    };
    Case cases[] = {
        {"sealed, of its size", memoryFile(size, F_SEAL_SHRINK | F_SEAL_GROW), true},
        {"not sealed", memoryFile(size, 0), false},
        {"may still grow", memoryFile(size, F_SEAL_SHRINK), false},
        {"may still shrink", memoryFile(size, F_SEAL_GROW), false},
        {"smaller", memoryFile(size - 4096, F_SEAL_SHRINK | F_SEAL_GROW), false},
        {"larger", memoryFile(size + 4096, F_SEAL_SHRINK | F_SEAL_GROW), false},
        {"read only", memoryFile(size, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), false},
        {"a plain file", std::move(plain), false},
        {"no file", UniqueFd(), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MessageChannel::Adopt(std::move(c.file)) != nullptr, c.adopted);
    }
}

}  // namespace
