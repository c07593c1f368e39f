/*
 * Sends debug texts and reads them back in the same process, through a listener bound to a local
 * datagram socket. A test binds the listener first, as a text sent while nobody listens is lost,
 * and then takes messages with Receive in the order they were sent. The tests share one socket
 * path, so each relies on the listener before it having left that path free to bind. Two of them
 * also use the socket directly, to leave a stale file there or to send data that is no debug text.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/debug_output.h"
#include "platform/local_socket.h"
#include "platform/unique_fd.h"
#include "platform/windows.h"
#include "tests/support/text.h"

namespace {

using platform::DebugMessage;
using platform::DebugOutputListener;
using tarnwick::test::Utf16LeBytes;

constexpr int kWaitMs = 5000;  // only a bound for a broken build; a text arrives at once

TEST(DebugOutput, AListeningViewerReceivesEachTextAsSent) {
    DebugOutputListener viewer;
    ASSERT_EQ(viewer.Bind(), DebugOutputListener::BindResult::Bound);
    OutputDebugStringW(u"wide \u00e4\u20ac\n");
    OutputDebugStringA("narrow, no line feed");
    // An empty text is still a message of its own and must not be swallowed.
    OutputDebugStringW(u"");
    DebugMessage message;
    ASSERT_TRUE(viewer.Receive(message, kWaitMs));
    EXPECT_EQ(message.kind, 'W');
    EXPECT_EQ(message.bytes, Utf16LeBytes(u"wide \u00e4\u20ac\n"));
    EXPECT_EQ(message.Utf8(), "wide \xC3\xA4\xE2\x82\xAC\n");
    ASSERT_TRUE(viewer.Receive(message, kWaitMs));
    EXPECT_EQ(message.kind, 'A');
    EXPECT_EQ(message.bytes, "narrow, no line feed");
    // The same message object is filled again, so empty bytes below also show that nothing of the
    // previous text remains.
    ASSERT_TRUE(viewer.Receive(message, kWaitMs));
    EXPECT_EQ(message.kind, 'W');
    EXPECT_EQ(message.bytes, "");
}

TEST(DebugOutput, TextsWithoutAViewerAreDropped) {
    OutputDebugStringA("nobody hears this");
    DebugOutputListener viewer;
    ASSERT_EQ(viewer.Bind(), DebugOutputListener::BindResult::Bound);
    OutputDebugStringA("heard");
    DebugMessage message;
    // The first message received is the later text, which proves that the earlier one was not kept
    // for a viewer still to come.
    ASSERT_TRUE(viewer.Receive(message, kWaitMs));
    EXPECT_EQ(message.bytes, "heard");
}

TEST(DebugOutput, AViewerThatDoesNotReadNeverStallsTheSender) {
    DebugOutputListener viewer;
    ASSERT_EQ(viewer.Bind(), DebugOutputListener::BindResult::Bound);
    const std::string text(1000, 'x');
    // 5000 texts of 1000 characters make about 5 MB that nobody reads. Reaching the end of the
    // loop is the real check; texts that found no room may be lost.
    for (int i = 0; i < 5000; ++i) {  // far more than a socket buffer holds
        OutputDebugStringA(text.c_str());
    }
    DebugMessage message;
    ASSERT_TRUE(viewer.Receive(message, kWaitMs));
    // A text that did get through is whole, not cut to the room that was left.
    EXPECT_EQ(message.bytes, text);
}

TEST(DebugOutput, OnlyOneViewerAtATimeAndAStaleSocketIsReplaced) {
    {
        DebugOutputListener first;
        ASSERT_EQ(first.Bind(), DebugOutputListener::BindResult::Bound);
        DebugOutputListener second;
        EXPECT_EQ(second.Bind(), DebugOutputListener::BindResult::AnotherViewerIsLive);
    }
    // A viewer that died leaves its socket file behind.
    const std::string path = platform::DebugOutputSocketPath();
    {
        const auto address = platform::LocalSocketAddress::Of(path);
        ASSERT_TRUE(address.has_value());
        const platform::UniqueFd dead(socket(AF_UNIX, SOCK_DGRAM, 0));
        // Closing a Unix socket does not remove its file, so the path stays behind with nobody
        // listening. The bind would fail if the first viewer above had left its own file there.
        ASSERT_EQ(bind(dead.Get(), address->Get(), address->Size()), 0);
    }
    // Without the stale file in place, the successful Bind below would prove nothing.
    ASSERT_EQ(access(path.c_str(), F_OK), 0);

    DebugOutputListener viewer;
    ASSERT_EQ(viewer.Bind(), DebugOutputListener::BindResult::Bound);
    OutputDebugStringA("after the stale one");
    DebugMessage message;
    ASSERT_TRUE(viewer.Receive(message, kWaitMs));
    EXPECT_EQ(message.bytes, "after the stale one");
}

TEST(DebugOutput, ForeignDatagramsAreNotTexts) {
    DebugOutputListener viewer;
    ASSERT_EQ(viewer.Bind(), DebugOutputListener::BindResult::Bound);
    const auto address = platform::LocalSocketAddress::Of(platform::DebugOutputSocketPath());
    ASSERT_TRUE(address.has_value());
    {
        const platform::UniqueFd sender(socket(AF_UNIX, SOCK_DGRAM, 0));
        // One datagram has no bytes at all, the other begins with neither of the kinds 'A' and
        // 'W'.
        for (const std::string& datagram : {std::string(), std::string("Xjunk")}) {
            ASSERT_EQ(sendto(sender.Get(), datagram.data(), datagram.size(), 0, address->Get(), address->Size()),
                      static_cast<ssize_t>(datagram.size()));
        }
    }
    OutputDebugStringA("real");
    DebugMessage message;
    // Both foreign datagrams are queued ahead of the real text, so this single call has to pass
    // over them instead of returning one or giving up.
    ASSERT_TRUE(viewer.Receive(message, kWaitMs));
    EXPECT_EQ(message.kind, 'A');
    EXPECT_EQ(message.bytes, "real");
}

}  // namespace
