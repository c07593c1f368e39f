// What of the command line only one platform has: the commands that make
// sense there alone (setting up a file manager, following a debug trace)
// and the words that describe its default locations.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "host/commands.h"

namespace tarnwick::host {

// How `--plugin` and `--ini` find their files when not given.
extern const char* const kPluginPathHelp;
extern const char* const kSettingsFileHelp;

struct PlatformCommand {
    const CLI::App* command;
    std::function<int(const GlobalOptions&)> run;
};

// Adds this platform's own commands to `app`; after parsing, the one whose
// command was chosen runs.
std::vector<PlatformCommand> AddPlatformCommands(CLI::App& app);

// A reader that stops early (`tarnwick list | head`) ends the output
// quietly: what is written after it went is lost, and the command ends as
// it would have, rather than by a signal.
void LetTheOutputCloseQuietly();

}  // namespace tarnwick::host
