/*
 * Checks text conversion between UTF-8 and UTF-16 through the Utf8 and Utf16 test helpers, through
 * MultiByteToWideChar with its error codes, and through the platform's byte-order and path
 * helpers. The tables hold both forms of a text, so one row drives both directions. The last error
 * outlives a call, so a test clears it before the first failure it checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/posix.h"
#include "platform/utf.h"
#include "platform/windows.h"
#include "tests/support/text.h"

namespace {

using tarnwick::test::Utf16;
using tarnwick::test::Utf8;

struct ConversionCase {
    std::string utf8;
    std::u16string utf16;
};

TEST(CodePageConversion, WellFormedTextRoundTrips) {
    const ConversionCase cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA4", u"\u00E4"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair in UTF-16
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(CodePageConversion, MalformedInputIsReplacedOrRefused) {
    // 0xFF can begin no UTF-8 sequence, so it alone becomes U+FFFD and its neighbours survive. A
    // lone lead byte and an unpaired surrogate are replaced likewise; EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(Utf16("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(Utf16("\xC3"), u"\uFFFD");
    EXPECT_EQ(Utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    SetLastError(0);
    char16_t out[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePageConversion, TerminatedInputCountsItsTerminatorAndSmallBuffersFail) {
    char16_t out[4];
    // Length -1 takes in the terminator: "abc" gives 4 units and just fills the buffer, while
    // "abcd" needs 5 and fails.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, out, 4), 4);
    EXPECT_EQ(std::u16string(out), u"abc");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(TextHelpers, LittleEndianBytesAndWindowsForms) {
    // The explicit length keeps the zero bytes, which would otherwise end the text. U+1F600 is the
    // pair D83D DE00, stored low byte first.
    EXPECT_EQ(platform::LittleEndianBytes(u"A\u00e4\U0001F600"), std::string("A\0\xE4\0\x3D\xD8\x00\xDE", 8));
    // The ninth byte has no partner to form a unit and is dropped.
    EXPECT_EQ(platform::Utf16FromLittleEndian(std::string("A\0\xE4\0\x3D\xD8\x00\xDE\x7F", 9)), u"A\u00e4\U0001F600");
    EXPECT_EQ(platform::WindowsFormFromPosix("/home/u/\xC3\xA4"), u"\\home\\u\\\u00e4");
    EXPECT_EQ(platform::PosixPathFromWindows(u"\\\\?\\\\home\\u"), "/home/u");
}

// A backslash inside a POSIX name and a separator in its place stay apart in
// the Windows form, both ways.
TEST(TextHelpers, BackslashInANameIsNoSeparator) {
    // A backslash within a name travels as the private-use character U+F05C, which is what lets it
    // turn back without loss.
    const struct {
        std::string posix;
        std::u16string windows;
    } cases[] = {
        {"/wc/x/y", u"\\wc\\x\\y"},
        {"/wc/x\\y", u"\\wc\\x\uF05Cy"},
        {"/wc/p\\q/inner\\", u"\\wc\\p\uF05Cq\\inner\uF05C"},
        {"\\\\", u"\uF05C\uF05C"},
        {"/t/\xC3\xA4\\\xF0\x9F\x98\x80", u"\\t\\\u00e4\uF05C\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::WindowsFormFromPosix(c.posix), c.windows) << c.posix;
        EXPECT_EQ(platform::WindowsFormFromPosix(platform::Utf16(c.posix)), c.windows) << c.posix;
        EXPECT_EQ(platform::PosixPathFromWindows(c.windows), c.posix) << c.posix;
        std::u16string longForm(u"\\\\?\\");
        longForm += c.windows;
        EXPECT_EQ(platform::PosixPathFromWindows(longForm), c.posix) << c.posix;
    }
    // Either separator of the Windows form is a slash in the POSIX name.
    EXPECT_EQ(platform::PosixPathFromWindows(u"\\wc/x\uF05Cy/z"), "/wc/x\\y/z");
}

}  // namespace
