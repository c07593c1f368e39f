/*
 * Follows a debug text from its format string to the viewer. The first part checks FormatWide,
 * which expands printf directives with UTF-16 texts; the next one checks how the registry value
 * DebugOutputString switches the trace on. The last part binds a listener in the same process and
 * compares the bytes that TraceW and TraceA send to it. The listener has to be bound before a text
 * is sent, and the tests then rely on texts arriving in the order of the calls.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <type_traits>

#include "platform/debug_output.h"
#include "settings/debug_trace.h"
#include "settings/wide_format.h"
#include "tests/settings/registry_test_file.h"
#include "tests/support/text.h"

namespace {

using tarnwick::CDebugTrace;
using tarnwick::test::Utf16LeBytes;
using tarnwick::test::WriteRegistry;
using tarnwick::test::WriteTortoiseSettings;

constexpr int kWaitMs = 5000;  // only a bound for a broken build; a text arrives at once

std::u16string Format(const char16_t* format, ...) {
    // 64 units leave 63 for text, which is why the row with 100 letters expects 63.
    char16_t buffer[64];
    va_list arguments;
    va_start(arguments, format);
    const std::size_t units = tarnwick::FormatWide(buffer, sizeof buffer / sizeof buffer[0], format, arguments);
    va_end(arguments);
    // The returned count leaves out the terminator, which must stand right behind the text even
    // when that was cut.
    EXPECT_EQ(buffer[units], u'\0');
    return std::u16string(buffer, units);
}

TEST(WideFormat, DirectivesAsPrintfWithUtf16Texts) {
    // Some rows guard argument sizes: 1ul << 40 would come out as 0 if read as 32 bits, and %hhu
    // must reduce 257 to 1. In the row with stars the width or precision comes from the arguments:
    // 4 and 1 give "   1", 3 and 2 give "2  ", and 1 cuts "xyz" to "x".
    const struct {
        std::u16string got;
        std::u16string expected;
    } cases[] = {
        {Format(u"walk %s\n", u"C:\\wc\\\u00e4.txt"), u"walk C:\\wc\\\u00e4.txt\n"},
        {Format(u"[%5s|%-5s|%.2s]", u"ab", u"ab", u"abc"), u"[   ab|ab   |ab]"},
        {Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {Format(u"%d %i %d", 42, -7, -2147483647 - 1), u"42 -7 -2147483648"},
        {Format(u"[%5d|%-5d|%05d|%+d|% d|%.3d]", 42, 42, -42, 5, 5, 7), u"[   42|42   |-0042|+5| 5|007]"},
        {Format(u"%u %x %X %08x", 4294967295u, 255u, 255u, 0xbeefu), u"4294967295 ff FF 0000beef"},
        {Format(u"%lu %lld %zu %hhu", 1ul << 40, -(1ll << 40), std::size_t{3}, 257u),
         u"1099511627776 -1099511627776 3 1"},
        {Format(u"%zd %zd", std::make_signed_t<std::size_t>{-(1ll << 40)}, std::make_signed_t<std::size_t>{5}),
         u"-1099511627776 5"},
        {Format(u"%*d|%-*d|%.*s", 4, 1, 3, 2, 1, u"xyz"), u"   1|2  |x"},
        {Format(u"%c%c 100%%", u'o', 0x20AC), u"o\u20ac 100%"},
        {Format(u"%q %"), u"%q %"},  // unknown and unfinished directives stay as written
        {Format(u"%s", std::u16string(100, u'x').c_str()), std::u16string(63, u'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected) << std::string(c.expected.begin(), c.expected.end());
    }
}

TEST(DebugTrace, TheSwitchIsAnyNonZeroNumber) {
    const struct {
        std::string valueLine;
        bool enabled;
    } cases[] = {
        {"", false},
        {"\"DebugOutputString\"=dword:00000000\n", false},
        {"\"DebugOutputString\"=dword:00000001\n", true},
        {"\"DebugOutputString\"=dword:00000100\n", true},                   // low byte zero
        {"\"DebugOutputString\"=\"0\"\n", true},                            // a text's bytes are not zero
        {"\"DebugOutputString\"=hex(b):01,00,00,00,00,00,00,00\n", false},  // too long: default
    };
    for (const auto& c : cases) {
        WriteTortoiseSettings(c.valueLine);
        EXPECT_EQ(CDebugTrace::FromRegistry().Enabled(), c.enabled) << c.valueLine;
    }
    // Here the whole key is missing, not just the value, and the trace is off as well.
    WriteRegistry("");
    EXPECT_FALSE(CDebugTrace::FromRegistry().Enabled());
}

TEST(DebugTrace, TheProcessWideTraceReadsTheSwitchOnceAtItsFirstUse) {
    // The switch must be set before the first GetDebugTrace() of the process, since that call
    // fixes the answer for good. The other tests in this file build their own CDebugTrace, so they
    // do not use up that first call.
    WriteTortoiseSettings("\"DebugOutputString\"=dword:00000001\n");
    CDebugTrace& first = tarnwick::GetDebugTrace();
    EXPECT_TRUE(first.Enabled());
    WriteTortoiseSettings("\"DebugOutputString\"=dword:00000000\n");
    CDebugTrace& second = tarnwick::GetDebugTrace();
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(second.Enabled());
}

class DebugTraceOutput : public testing::Test {
protected:
    // Any result but Bound is fatal and skips the test body, which would otherwise wait in vain
    // for texts.
    void SetUp() override { ASSERT_EQ(m_viewer.Bind(), platform::DebugOutputListener::BindResult::Bound); }
    // Hands out the next text in order of arrival. If none comes in time the test is marked as
    // failed but goes on with a default message.
    platform::DebugMessage Next() {
        platform::DebugMessage message;
        EXPECT_TRUE(m_viewer.Receive(message, kWaitMs));
        return message;
    }
    platform::DebugOutputListener m_viewer;
};

TEST_F(DebugTraceOutput, TextsReachTheViewerExactlyAsFormatted) {
    const CDebugTrace trace(true);
    trace.TraceW(u"SVNFolderStatus::BuildCache: building cache for %s\n", u"C:\\wc\\a.txt");
    // This text has no line end and must arrive without one: the trace adds nothing of its own.
    trace.TraceA("CRemoteCacheLink::EnsurePipeOpen: CreateEvent failed");
    trace.TraceA("SVNFolderStatus::GetCachedItem: Cache timed-out\n");
    auto message = Next();
    EXPECT_EQ(message.kind, 'W');
    EXPECT_EQ(message.bytes, Utf16LeBytes(u"SVNFolderStatus::BuildCache: building cache for C:\\wc\\a.txt\n"));
    message = Next();
    EXPECT_EQ(message.kind, 'A');
    EXPECT_EQ(message.bytes, "CRemoteCacheLink::EnsurePipeOpen: CreateEvent failed");
    EXPECT_EQ(Next().bytes, "SVNFolderStatus::GetCachedItem: Cache timed-out\n");
}

TEST_F(DebugTraceOutput, LongTextsAreCutAfter1023Units) {
    const CDebugTrace trace(true);
    // The formatted texts are longer than 2000 units, so the cut falls inside the path and the run
    // of n; the line end behind them is lost too.
    const std::u16string path = u"C:\\" + std::u16string(2000, u'p');
    const std::u16string prefix = u"SVNFolderStatus::GetCachedItem: cache found for ";
    trace.TraceW(u"SVNFolderStatus::GetCachedItem: cache found for %s\n", path.c_str());
    trace.TraceA("%s\n", std::string(2000, 'n').c_str());
    EXPECT_EQ(Next().bytes, Utf16LeBytes((prefix + path).substr(0, 1023)));
    EXPECT_EQ(Next().bytes, std::string(1023, 'n'));
}

TEST_F(DebugTraceOutput, AnOffTraceSendsNothing) {
    const CDebugTrace off(false);
    off.TraceW(u"off %s\n", u"wide");
    off.TraceA("off narrow\n");
    // Waiting for silence would take the full bound on every run. A marker from a second trace
    // that is on ends the wait at once.
    CDebugTrace(true).TraceA("marker");
    EXPECT_EQ(Next().bytes, "marker");  // texts arrive in order, so nothing came before
}

}  // namespace
