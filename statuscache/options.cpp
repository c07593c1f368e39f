/*
 * Turns the command line and one environment value into an Options, or into an error text for the
 * user. The environment value is applied first, then the arguments from left to right, so for a
 * repeated option the last value counts. The first argument that is not understood ends the
 * parsing with no options at all.
 */
#include "statuscache/options.h"

#include <charconv>
#include <string_view>

namespace tarnwick::statuscache {

// The defaults are spelled out by hand: 600 must match Options::idleExitSeconds, and 1000000
// FolderCache::Limits::maxItems.
const char* const kUsage =
    "Usage: TSVNCache.exe [--foreground] [--idle-exit SECONDS] [--max-items COUNT] [--keep-change-times]\n"
    "                     [--pipe NAME] [--version]\n"
    "Answers Subversion status requests on the status pipe of this user's session.\n"
    "  --foreground         log to standard error\n"
    "  --idle-exit SECONDS  leave after this long without requests (default 600)\n"
    "  --max-items COUNT    keep the status of at most this many items (default 1000000)\n"
    "  --keep-change-times  never move the change time of an item whose status a\n"
    "                       Subversion command changed (by default it is moved, so\n"
    "                       that file managers showing the item ask for it again);\n"
    "                       also TARNWICK_KEEP_CHANGE_TIMES=1 in the environment\n"
    "  --pipe NAME          serve NAME (\\\\.\\pipe\\...) instead of the session's pipe\n"
    "  --version            show the version\n"
    "  --help               show this text\n";

namespace {

// A whole number above zero, and nothing else.
bool ParsePositive(const std::string& value, std::uint64_t& number) {
    // from_chars takes no leading space or plus sign, and no minus for an unsigned type. "12s"
    // stops before the "s" and fails the end check, and a number too large gives an error. "0" is
    // stored before it is refused, so `number` counts only when this returns true.
    const auto [end, result] = std::from_chars(value.data(), value.data() + value.size(), number);
    return result == std::errc() && end == value.data() + value.size() && number > 0;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, const char* keepChangeTimes,
                                    std::string& error) {
    Options options;
    // Any other text switches it on, even "no". No argument switches it off again.
    options.keepChangeTimes = keepChangeTimes != nullptr && std::string_view(keepChangeTimes) != "" &&
                              std::string_view(keepChangeTimes) != "0";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An option that lacks its value matches no branch below and ends up in the last one as
        // incomplete.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--help" || argument == "-h") {
            // Parsing goes on, so a bad argument after --help is still an error.
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--foreground") {
            options.foreground = true;
        } else if (argument == "--keep-change-times") {
            options.keepChangeTimes = true;
        } else if (argument == "--idle-exit" && hasValue) {
            // Stepping `i` here keeps the value from being read as an option in the next round.
            if (!ParsePositive(arguments[++i], options.idleExitSeconds)) {
                error = "--idle-exit needs a positive number of seconds";
                return std::nullopt;
            }
        } else if (argument == "--max-items" && hasValue) {
            std::uint64_t count = 0;
            if (!ParsePositive(arguments[++i], count)) {
                error = "--max-items needs a positive number of items";
                return std::nullopt;
            }
            options.maxItems = count;
        } else if (argument == "--pipe" && hasValue) {
            const std::string& value = arguments[++i];
            // Widens byte by byte, which is right for ASCII alone; the loop below refuses the
            // rest. An empty value leaves the name empty, which Serve takes as the session's pipe.
            options.pipeName.assign(value.begin(), value.end());
            // Unsigned, because where char is signed a byte such as 0xC3 would be negative and
            // pass the test.
            for (const unsigned char c : value) {
                if (c >= 0x80) {
                    error = "--pipe needs an ASCII name";
                    return std::nullopt;
                }
            }
        } else {
            error = "unknown or incomplete argument: " + argument;
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace tarnwick::statuscache
