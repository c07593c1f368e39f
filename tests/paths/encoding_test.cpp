/*
 * Checks the UTF-8 and UTF-16 conversions for their results and for the heap blocks they take. The
 * global allocation operators are replaced by ones that go through Allocate, which notes block
 * sizes while g_recording is set. HeapBlocksOf sets it around one run of a conversion and hands
 * the sizes back, so a test can tell scratch space on the heap from a fixed area. The recording
 * state is plain globals, so measurements must not nest or overlap. Refused platform calls are
 * staged with FaultScope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "paths/encoding.h"
#include "platform/testing.h"

// Every heap block of this binary passes here, so a test can see which block
// sizes a conversion asked for.
namespace {

// A fixed array, because a growing container would itself call operator new and come back into
// Allocate. Blocks past the 64th are still handed out but not noted, so measured work has to stay
// below that.
constexpr std::size_t kMaxRecorded = 64;
bool g_recording = false;
std::size_t g_recordedCount = 0;
std::size_t g_recordedSizes[kMaxRecorded];

void* Allocate(std::size_t size) {
    if (g_recording && g_recordedCount < kMaxRecorded) {
        g_recordedSizes[g_recordedCount++] = size;
    }
    // malloc may answer a request for 0 bytes with null, which would look like a failure here, so
    // one byte is asked for instead. The noted size stays the caller's 0.
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Blocks come from malloc, so the delete forms have to end in free; the sized ones have no use for
// the size.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using tarnwick::Utf16ToUtf8;
using tarnwick::Utf8ToUtf16;

// The sizes of the heap blocks that `work` took, once anything that the
// first call sets up for good is in place.
template <class Work>
std::vector<std::size_t> HeapBlocksOf(Work work) {
    work();
    g_recordedCount = 0;
    g_recording = true;
    work();
    // Recording stops before the result is built, since the vector's own block would otherwise be
    // noted with the rest.
    g_recording = false;
    return {g_recordedSizes, g_recordedSizes + g_recordedCount};
}

std::size_t Count(const std::vector<std::size_t>& sizes, std::size_t size) {
    std::size_t n = 0;
    for (const std::size_t s : sizes) {
        n += s == size ? 1 : 0;
    }
    return n;
}

TEST(Encoding, WellFormedTextRoundTrips) {
    const struct {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"/home/u/wc/a.txt", "/home/u/wc/a.txt"},
        {u"C:\\Dir\\\u00E4\u20AC", "C:\\Dir\\\xC3\xA4\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair becomes one four-byte sequence
        {u"a\U00010348b\U0001F600",
         "a\xF0\x90\x8D\x88"
         "b\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(c.utf16)), c.utf16);
    }
}

TEST(Encoding, RefusedConversionGivesEmptyText) {
    using platform::testing::Api;
    platform::testing::FaultScope faults;
    faults.Fail(Api::WideCharToMultiByte, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Utf16ToUtf8(u"abc"), "");
    faults.Fail(Api::MultiByteToWideChar, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Utf8ToUtf16("abc"), u"");
    EXPECT_EQ(Utf8ToUtf16("abc"), u"abc");  // only the refused call was affected
}

TEST(Encoding, TextLongerThanTheFixedAreaTakesOneHeapBlock) {
    // Scratch sizes: 4n + 4 bytes and 2(n + 1) code units; the fixed areas
    // hold 1024 of each.
    const struct {
        // 4 * 255 + 4 is exactly 1024 bytes and still fits; 256 units need 1028 and go to the
        // heap.
        std::size_t units;
        bool fitsFixedArea;
    } utf16Cases[] = {{255, true}, {256, false}};
    for (const auto& c : utf16Cases) {
        const std::u16string text(c.units, u'x');
        const std::u16string oneShorter(c.units - 1, u'x');
        std::string converted;
        const auto blocks = HeapBlocksOf([&] { converted = Utf16ToUtf8(text); });
        // The result string can take heap blocks of its own. A text one unit shorter serves as the
        // baseline for those, so what remains of the difference is the scratch block.
        const auto blocksShorter = HeapBlocksOf([&] { converted = Utf16ToUtf8(oneShorter); });
        const std::size_t scratchBytes = 4 * c.units + 4;
        EXPECT_EQ(Count(blocks, scratchBytes), c.fitsFixedArea ? 0u : 1u) << c.units;
        EXPECT_EQ(blocks.size(), blocksShorter.size() + (c.fitsFixedArea ? 0 : 1)) << c.units;
        EXPECT_EQ(Utf16ToUtf8(text), std::string(c.units, 'x'));
    }
    const struct {
        // 2 * (511 + 1) is 1024 code units, the last size that fits; 512 bytes need 1026 units, a
        // block of 2052 bytes.
        std::size_t bytes;
        bool fitsFixedArea;
    } utf8Cases[] = {{511, true}, {512, false}};
    for (const auto& c : utf8Cases) {
        const std::string text(c.bytes, 'y');
        const std::string oneShorter(c.bytes - 1, 'y');
        std::u16string converted;
        const auto blocks = HeapBlocksOf([&] { converted = Utf8ToUtf16(text); });
        const auto blocksShorter = HeapBlocksOf([&] { converted = Utf8ToUtf16(oneShorter); });
        const std::size_t scratchBytes = 2 * (c.bytes + 1) * sizeof(char16_t);
        EXPECT_EQ(Count(blocks, scratchBytes), c.fitsFixedArea ? 0u : 1u) << c.bytes;
        EXPECT_EQ(blocks.size(), blocksShorter.size() + (c.fitsFixedArea ? 0 : 1)) << c.bytes;
        EXPECT_EQ(Utf8ToUtf16(text), std::u16string(c.bytes, u'y'));
    }
}

TEST(Encoding, MultiByteCharactersNearTheBoundaryConvertWhole) {
    // 255 units of a three-byte character make 765 bytes in a 1024-byte area;
    // 256 four-byte sequences come from 512 units through a heap block.
    const std::u16string euros(255, u'\u20AC');
    std::string expected;
    for (int i = 0; i < 255; ++i) {
        expected += "\xE2\x82\xAC";
    }
    EXPECT_EQ(Utf16ToUtf8(euros), expected);
    std::u16string pairs;
    for (int i = 0; i < 256; ++i) {
        pairs += u"\U0001F600";
    }
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(pairs)), pairs);
}

}  // namespace
