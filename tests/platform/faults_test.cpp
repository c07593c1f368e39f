// The fault table: which calls a fault reaches, for how long, and that no
// fault outlives its scope or leaks into another platform function.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/posix.h"
#include "platform/testing.h"
#include "platform/utf.h"
#include "platform/windows.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using platform::testing::Api;
using platform::testing::FaultScope;
using platform::testing::kEveryCall;
using platform::testing::Syscall;
using tarnwick::test::TempDir;
using tarnwick::test::WindowsForm;

// Which of five look-ups of an existing file failed: 'F' failed, '.' found it.
std::string FiveLookUps(const std::u16string& name) {
    // Characters line up with the calls: the first stands for the first look-up, so "..F.." would
    // mean that only the third one failed.
    std::string outcome;
    for (int i = 0; i < 5; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        outcome += GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) ? '.' : 'F';
    }
    return outcome;
}

// The third number in a row is how many calls in a row fail, counted from the chosen one. With {3,
// 2} calls 3 and 4 fail, which gives "..FF."; with {5, 3} only the fifth look-up is left to hit,
// and {6, 1} lies past the end.
TEST(Faults, TheChosenCallsFailAndNoOthers) {
    TempDir dir;
    tarnwick::test::WriteFile(dir / "file", "x");
    const std::u16string name = WindowsForm(dir / "file");
    const struct {
        unsigned nth;
        int times;
        std::string outcome;
    } cases[] = {
        {1, 1, "F...."}, {3, 2, "..FF."}, {2, kEveryCall, ".FFFF"}, {5, 3, "....F"}, {6, 1, "....."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        // A scope for each row starts the count at one again and drops the fault of the row
        // before.
        FaultScope faults;
        faults.Fail(Syscall::Lstat, EACCES, c.nth, c.times);
        EXPECT_EQ(FiveLookUps(name), c.outcome);
        EXPECT_EQ(faults.Calls(Syscall::Lstat), 5u);
    }
    EXPECT_EQ(FiveLookUps(name), ".....");
}

// The outer fault waits for the fifth Lstat call. The five look-ups in the inner scope fail before
// they reach Lstat, so they use up none of that count, and the fifth look-up after the inner scope
// is the one that fails.
TEST(Faults, AnInnerScopeTakesOnlyItsOwnFaultsAlong) {
    TempDir dir;
    tarnwick::test::WriteFile(dir / "file", "x");
    const std::u16string name = WindowsForm(dir / "file");
    FaultScope outer;
    outer.Fail(Syscall::Lstat, EACCES, 5);
    outer.ForceIntegrityLevel(SECURITY_MANDATORY_LOW_RID);
    {
        FaultScope inner;
        inner.Fail(Api::GetFileAttributesExW, ERROR_NOT_READY, 1, kEveryCall);
        inner.ForceIntegrityLevel(SECURITY_MANDATORY_HIGH_RID);
        EXPECT_EQ(FiveLookUps(name), "FFFFF");
        EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
        EXPECT_EQ(inner.Calls(Syscall::Lstat), 0u);  // a failed function goes no further
    }
    EXPECT_EQ(FiveLookUps(name), "....F");
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    // With no buffer this call only reports the size needed, so its result is not checked.
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &needed);
    std::string label(needed, '\0');
    ASSERT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, label.data(), needed, &needed));
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    // The integrity level is the last sub-authority of the label's SID. Low shows that the outer
    // scope's level is back in force.
    EXPECT_EQ(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u), SECURITY_MANDATORY_LOW_RID);
    CloseHandle(token);
}

TEST(Faults, AnActionRunsBeforeTheCallWhichThenGoesOn) {
    TempDir dir;
    const std::u16string name = WindowsForm(dir / "late");
    FaultScope faults;
    // The file does not exist until this action makes it, so the look-up succeeds only if the
    // action runs first and the real call follows.
    faults.RunOnCall(Syscall::Lstat, [&] { tarnwick::test::WriteFile(dir / "late", "x"); });
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data));
}

// A fault a test puts on one Windows function does not show up in the
// functions of the layer that do the same work.
TEST(Faults, AFaultOnOneFunctionStaysWithIt) {
    FaultScope faults;
    faults.Fail(Api::PathIsRelativeW, ERROR_ACCESS_DENIED, 1, kEveryCall);
    std::u16string full(MAX_PATH, u'\0');
    EXPECT_EQ(GetFullPathNameW(u"\\x\\y", MAX_PATH, full.data(), nullptr), 4u);
    // The buffer is MAX_PATH long, so c_str() ends the comparison at the terminator.
    EXPECT_EQ(full.c_str(), std::u16string(u"\\x\\y"));

    faults.Fail(Api::WideCharToMultiByte, ERROR_INVALID_PARAMETER, 1, kEveryCall);
    faults.Fail(Api::MultiByteToWideChar, ERROR_INVALID_PARAMETER, 1, kEveryCall);
    // U+00E4 takes two bytes in UTF-8, C3 A4, so a plain byte-by-byte copy would not pass either.
    EXPECT_EQ(platform::Utf8(u"\u00e4x"), "\xC3\xA4x");
    EXPECT_EQ(platform::Utf16("\xC3\xA4x"), u"\u00e4x");
    EXPECT_EQ(platform::PosixPathFromWindows(u"\\t\u00e4"), "/t\xC3\xA4");
}

}  // namespace
