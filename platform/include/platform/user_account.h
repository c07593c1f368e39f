// Who this process runs as, in the terms of the system's user accounts.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The number of the user this process acts as (its effective user id).
std::uint32_t UserId();

// That user's home folder as the password database records it, whatever
// $HOME says; empty when the database has no absolute one.
std::string PasswordDatabaseHome();

}  // namespace platform
