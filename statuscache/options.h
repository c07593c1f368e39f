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
    // Moves no item's change time to make file managers ask again.
    bool keepChangeTimes = false;
};

// The environment variable that, set to anything but "" or "0", does what
// --keep-change-times does: the plugin starts the program with no arguments,
// in the host's environment.
inline constexpr const char* kKeepChangeTimesVariable = "TARNWICK_KEEP_CHANGE_TIMES";

// Nothing when the arguments are not understood; `error` then says why.
// `keepChangeTimes` is the value of kKeepChangeTimesVariable, null when unset.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, const char* keepChangeTimes,
                                    std::string& error);

extern const char* const kUsage;

}  // namespace tarnwick::statuscache
