/*
 * Answers by the effective user id, not the real one, for both the account's number and its home
 * folder.
 */
#include "platform/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::uint32_t UserId() { return geteuid(); }

std::string PasswordDatabaseHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry also returns 0, with `found` left null.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return found->pw_dir;
}

}  // namespace platform
