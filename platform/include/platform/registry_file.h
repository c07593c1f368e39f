// The file that holds this user's registry, for tools that explain a set-up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// $TARNWICK_REGISTRY, else registry.reg in ConfigFolder() (empty when there
// is neither).
std::string RegistryFilePath();

struct RegistryFileError {
    std::size_t line;  // from 1; 0 for the file as a whole
    std::string reason;
};

// The first line of the registry file that the registry skips as unreadable,
// or (line 0) why the registry reads none of it: it is not a regular file (a
// pipe is not waited for) or may not be read. Nothing when every line reads
// or there is no file.
std::optional<RegistryFileError> FirstRegistryFileError();

}  // namespace platform
