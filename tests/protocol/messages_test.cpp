/*
 * Checks the byte layout of the status pipe's requests and replies in both directions. A request
 * is four bytes of flags, then the path as little-endian UTF-16 with a terminator, in a fixed size
 * or, for longer paths, in exactly the size needed. A reply has 16 bytes with its fields at fixed
 * offsets. The expected bytes are put together here by hand, so a mistake that encoder and decoder
 * share still shows up, as a mere round trip would not.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "protocol/messages.h"

namespace tarnwick::protocol {
namespace {

// A request built byte by byte: flags 12, then `path` as little-endian units,
// zero-filled (or cut) to `size` bytes.
std::vector<std::uint8_t> Request(const std::u16string& path, std::size_t size = kRequestSize) {
    // Starting from zeros gives the upper flag bytes and, where room is left, the path's
    // terminator without writing them.
    std::vector<std::uint8_t> message(size, 0);
    message[0] = 12;
    // A unit is written only if both its bytes fit, so a size too small for the path cuts it
    // between units and leaves no terminator. The malformed cases rely on this.
    for (std::size_t i = 0; i < path.size() && 4 + 2 * i + 1 < size; ++i) {
        message[4 + 2 * i] = static_cast<std::uint8_t>(path[i] & 0xFF);
        message[4 + 2 * i + 1] = static_cast<std::uint8_t>(path[i] >> 8);
    }
    return message;
}

// A request whose path field is the path and its terminator, and `extra`
// bytes after it.
std::vector<std::uint8_t> LongRequest(const std::u16string& path, std::size_t extra = 0) {
    // Four bytes of flags and two for each unit and the terminator: 300 units give 4 + 2 * 301 =
    // 606 bytes before extra is added.
    return Request(path, 4 + 2 * (path.size() + 1) + extra);
}

// A path that fits the fixed request with its terminator goes in exactly
// that; a longer one is never cut but goes whole in a longer request; one
// longer than any Windows path is not encoded at all.
TEST(StatusPipeMessages, EncodesEachPathInTheFormItFits) {
    // 259 units and a terminator take 4 + 2 * 260 = 524 bytes and still go into the fixed form;
    // one unit more needs 526. The deep path has a prefix of 10 units, so with 3000 letters and
    // the terminator it comes to 3011.
    const struct {
        const char* what;
        std::u16string path;
        std::size_t size;  // 0: no request
    } cases[] = {
        {"short", u"\\home\\u\\wc\\a.txt", kRequestSize},
        {"exact fit, 259 units", std::u16string(259, u'a'), kRequestSize},
        {"one unit over", std::u16string(260, u'a'), 4 + 2 * 261},
        {"deep", u"\\\\?\\\\deep\\" + std::u16string(3000, u'b'), 4 + 2 * 3011},
        {"the longest Windows path", std::u16string(kMaxPathUnits, u'c'), kMaxRequestSize},
        {"over the limit", std::u16string(kMaxPathUnits + 1, u'c'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> encoded = EncodeRequest(c.path);
        // An empty vector is how the encoder refuses a path, so there is nothing to decode.
        if (c.size == 0) {
            EXPECT_TRUE(encoded.empty());
            continue;
        }
        EXPECT_EQ(encoded, Request(c.path, c.size));
        EXPECT_EQ(DecodeRequest(encoded), c.path);
    }
}

TEST(StatusPipeMessages, RequestsAreLittleEndianWhateverTheMachine) {
    const std::u16string path = u"\u1234\U0001F600";
    // U+1234 becomes 34 12. U+1F600 is the surrogate pair D83D DE00, and each half is swapped by
    // itself: 3D D8, then 00 DE.
    std::vector<std::uint8_t> expected = {0x0C, 0, 0, 0, 0x34, 0x12, 0x3D, 0xD8, 0x00, 0xDE};
    expected.resize(kRequestSize, 0);
    EXPECT_EQ(EncodeRequest(path), expected);
    EXPECT_EQ(DecodeRequest(expected), path);
}

TEST(StatusPipeMessages, DecodesWellFormedRequests) {
    const std::u16string paths[] = {
        u"\\home\\u\\wc\\a.txt", u"\\\\?\\\\home\\u\\long", u"\\tmp\\\u00fcml\u00e4ut",
        u"\\tmp\\\U0001F600",    u"\\wc\\x\uF05Cy",         std::u16string(259, u'a'),
    };
    for (const auto& path : paths) {
        EXPECT_EQ(DecodeRequest(Request(path)), path);
    }
}

// A path too long for the fixed request comes whole in a longer one.
TEST(StatusPipeMessages, DecodesLongerRequestsWithTheWholePath) {
    // 260 units is the shortest path that needs the longer form, and 32767 the longest one
    // accepted.
    const std::u16string paths[] = {
        std::u16string(260, u'a'),
        u"\\\\?\\\\deep\\" + std::u16string(3000, u'b') + u"\\x\uF05Cy",
        u"\\" + std::u16string(32766, u'c'),
    };
    for (const auto& path : paths) {
        EXPECT_EQ(DecodeRequest(LongRequest(path)), path) << path.size();
    }
}

TEST(StatusPipeMessages, RefusesMalformedRequests) {
    // The rows mostly miss a valid request by little: for 300 units 606 bytes would be right, and
    // 607, 608 and 604 are refused. A short path in a longer message is refused too, so a path has
    // just one valid form. In the fixed size, 260 units fill the whole path field and leave no
    // room for the terminator.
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

TEST(StatusPipeMessages, RepliesCarryTheFieldsAtTheirOffsetsLittleEndian) {
    // The first two fields are single bytes at offsets 4 and 5, and the revision takes offsets 8
    // to 11, lowest byte first: 0x01020304 is stored as 04 03 02 01. Negative revisions are two's
    // complement, so -1 is four times FF. The encoder writes zeros in between.
    const struct {
        CacheStatusResponse status;
        ReplyBytes bytes;
    } cases[] = {
        {{8, 3, 0x01020304}, {0, 0, 0, 0, 8, 3, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}},
        {{1, 1, -1}, {0, 0, 0, 0, 1, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {{14, 2, INT32_MIN}, {0, 0, 0, 0, 14, 2, 0, 0, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}},
        {{0, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.revision);
        EXPECT_EQ(EncodeReply(c.status), c.bytes);
        EXPECT_EQ(DecodeReply(c.bytes), c.status);
    }
}

TEST(StatusPipeMessages, ReplyBytesOutsideTheFieldsAreNotRead) {
    ReplyBytes bytes;
    // Offsets 0 to 3, 6, 7 and 12 to 15 keep 0xAA, so a decoder that took any of them into a field
    // would return a different value.
    bytes.fill(0xAA);
    bytes[4] = 8;
    bytes[5] = 3;
    bytes[8] = 7;
    bytes[9] = bytes[10] = bytes[11] = 0;
    EXPECT_EQ(DecodeReply(bytes), (CacheStatusResponse{8, 3, 7}));
}

}  // namespace
}  // namespace tarnwick::protocol
