/*
 * Checks the byte layout of the status cache's messages in both directions. The helpers build raw
 * requests without the codec's help, so they can also build malformed ones; DecodeRequest must
 * turn a request into a UTF-8 path with forward slashes or return nothing. EncodeReply is compared
 * with literal bytes, so a changed offset or byte order shows at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "statuscache/request_codec.h"

namespace tarnwick::statuscache {
namespace {

// Writes UTF-16 units low byte first from offset 4 into a zeroed message, so the zeros left after
// the path terminate it. Units that do not fit are dropped silently, which gives the refusal cases
// a field without a terminator.
std::vector<std::uint8_t> Request(const std::u16string& path, std::size_t size = kRequestSize) {
    std::vector<std::uint8_t> message(size, 0);
    message[0] = 12;
    for (std::size_t i = 0; i < path.size() && 4 + 2 * i + 1 < size; ++i) {
        message[4 + 2 * i] = static_cast<std::uint8_t>(path[i] & 0xFF);
        message[4 + 2 * i + 1] = static_cast<std::uint8_t>(path[i] >> 8);
    }
    return message;
}

// A request whose path field is the path and its terminator, and `extra`
// bytes after it.
std::vector<std::uint8_t> LongRequest(const std::u16string& path, std::size_t extra = 0) {
    return Request(path, 4 + 2 * (path.size() + 1) + extra);
}

TEST(RequestCodec, DecodesWellFormedRequests) {
    const struct {
        std::u16string path;
        std::string expected;
    } cases[] = {
        {u"\\home\\u\\wc\\a.txt", "/home/u/wc/a.txt"},
        {u"\\\\?\\\\home\\u\\long", "/home/u/long"},
        {u"\\tmp\\\u00fcml\u00e4ut", "/tmp/\xc3\xbcml\xc3\xa4ut"},
        {u"\\tmp\\\U0001F600", "/tmp/\xf0\x9f\x98\x80"},
        {u"\\wc\\x\uF05Cy", "/wc/x\\y"},
        {std::u16string(259, u'a'), std::string(259, 'a')},
    };
    for (const auto& c : cases) {
        const auto decoded = DecodeRequest(Request(c.path));
        ASSERT_TRUE(decoded.has_value()) << c.expected;
        EXPECT_EQ(*decoded, c.expected);
    }
}

// A path too long for the fixed request comes whole in a longer one.
TEST(RequestCodec, DecodesLongerRequestsWithTheWholePath) {
    // The last path has 1 + 32766 = 32767 units, the most accepted; the refusal cases try one
    // more.
    const struct {
        std::u16string path;
        std::string expected;
    } cases[] = {
        {std::u16string(260, u'a'), std::string(260, 'a')},
        {u"\\\\?\\\\deep\\" + std::u16string(3000, u'b') + u"\\x\uF05Cy", "/deep/" + std::string(3000, 'b') + "/x\\y"},
        {u"\\" + std::u16string(32766, u'c'), "/" + std::string(32766, 'c')},
    };
    for (const auto& c : cases) {
        const auto decoded = DecodeRequest(LongRequest(c.path));
        ASSERT_TRUE(decoded.has_value()) << c.path.size();
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(RequestCodec, RefusesMalformedRequests) {
    // A longer request must end exactly at its first terminator: the 600 extra bytes follow a path
    // of two units, so it is refused although its size is even.
    const struct {
        const char* what;
        std::vector<std::uint8_t> message;
    } cases[] = {
        {"too short", Request(u"\\a", kRequestSize - 1)},
        {"one byte more", Request(u"\\a", kRequestSize + 1)},
        {"longer, with a path that fits the fixed request", LongRequest(u"\\a", 600)},
        {"longer, odd size", LongRequest(std::u16string(300, u'a'), 1)},
        {"longer, bytes after the terminator", LongRequest(std::u16string(300, u'a'), 2)},
        {"longer, no terminator", Request(std::u16string(300, u'a'), 4 + 2 * 300)},
        {"longer than any Windows path", LongRequest(u"\\" + std::u16string(32767, u'a'))},
        {"empty message", {}},
        {"empty path", Request(u"")},
        {"no terminator", Request(std::u16string(260, u'a'))},
        {"lone high surrogate", Request(u"\\a\xD800")},
        {"lone low surrogate", Request(u"\\a\xDC00x")},
        {"reversed pair", Request(u"\\\xDE00\xD83D")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(DecodeRequest(c.message).has_value()) << c.what;
    }
}

TEST(RequestCodec, EncodesTheFieldsThePluginReads) {
    const auto reply = EncodeReply(ItemStatus{8, 3, 0x01020304});
    // The third field lies at offset 8, low byte first; the bytes around the fields must be zero.
    const std::uint8_t expected[kReplySize] = {0, 0, 0, 0, 8, 3, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(reply.data(), expected, kReplySize), 0);
    const auto negative = EncodeReply(ItemStatus{1, 1, -1});
    EXPECT_EQ(negative[8], 0xFF);
    EXPECT_EQ(negative[11], 0xFF);
}

}  // namespace
}  // namespace tarnwick::statuscache
