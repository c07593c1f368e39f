// The command line of TSVNCache.exe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::statuscache {

struct Options {
    bool help = false;
    bool version = false;
    bool foreground = false;
    std::uint64_t idleExitSeconds = 600;
    // Items of walked folders kept at most; nothing: the cache's own bound.
    std::optional<std::uint64_t> maxItems;
    std::u16string pipeName;  // empty: the pipe of this logon session
};

// Nothing when the arguments are not understood; `error` then says why.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

extern const char* const kUsage;

}  // namespace tarnwick::statuscache
