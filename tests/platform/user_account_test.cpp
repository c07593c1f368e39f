// Who this process runs as, checked against the system's own tools.
#include <gtest/gtest.h>

#include <string>

#include "platform/user_account.h"
#include "tests/support/sandbox.h"

namespace {

std::string Trimmed(std::string text) {
    // The empty check comes first, because back() on an empty string is undefined.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

TEST(UserAccount, TheUserIdIsTheOneTheSystemNames) {
    EXPECT_EQ(std::to_string(platform::UserId()), Trimmed(tarnwick::test::RunOrFail({"id", "-u"})));
}

TEST(UserAccount, TheHomeFolderIsThePasswordDatabasesWhateverHomeSays) {
    // name:password:uid:gid:comment:home:shell
    const std::string entry =
        Trimmed(tarnwick::test::RunOrFail({"getent", "passwd", std::to_string(platform::UserId())}));
    std::string::size_type home = 0;
    // Each pass steps past one colon, so five passes reach the sixth field. In
    // "a:x:1:1:c:/h:/bin/sh" home ends at 10, and the next colon at 12 gives "/h".
    for (int field = 0; field < 5; ++field) {
        home = entry.find(':', home) + 1;
    }
    const std::string recorded = entry.substr(home, entry.find(':', home) - home);
    ASSERT_EQ(recorded.front(), '/') << entry;
    // Neither a wrong folder nor an empty text in HOME may change the answer.
    for (const char* home : {"/elsewhere", ""}) {
        SCOPED_TRACE(home);
        const tarnwick::test::ScopedEnvironment environment("HOME", std::string(home));
        EXPECT_EQ(platform::PasswordDatabaseHome(), recorded);
    }
}

}  // namespace
