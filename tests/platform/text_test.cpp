#include <gtest/gtest.h>

#include <string>

#include "platform/windows.h"

namespace {

std::u16string ToWide(const std::string& bytes, DWORD flags = 0) {
    const int needed = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), needed);
    }
    return out;
}

std::string ToNarrow(const std::u16string& text) {
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), needed, nullptr,
                            nullptr);
    }
    return out;
}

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
        EXPECT_EQ(ToWide(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(ToNarrow(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(CodePageConversion, MalformedInputIsReplacedOrRefused) {
    EXPECT_EQ(ToWide("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(ToWide("\xC3"), u"\uFFFD");
    EXPECT_EQ(ToNarrow(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    SetLastError(0);
    char16_t out[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePageConversion, TerminatedInputCountsItsTerminatorAndSmallBuffersFail) {
    char16_t out[4];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, out, 4), 4);
    EXPECT_EQ(std::u16string(out), u"abc");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
