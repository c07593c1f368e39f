/*
 * Adds the debugview, doctor and doublecmd subcommands to the caller's parser and pairs each one
 * that can run with a function. The functions are only stored here: the caller parses the command
 * line first, then calls the one whose command was given. Option values live in shared objects,
 * because parsing fills them after AddPlatformCommands has returned.
 */
#include <memory>

#include "host/debugview.h"
#include "host/doctor.h"
#include "host/doublecmd.h"
#include "host/platform_commands.h"
#include "platform/program_signals.h"

namespace tarnwick::host {

const char* const kPluginPathHelp =
    "the plugin to load (default: Tarnwick.wdx64 beside tarnwick, else in the package's folder "
    "../lib/<multiarch>/tarnwick)";
const char* const kSettingsFileHelp =
    "the settings file handed to the plugin (default: ${XDG_CONFIG_HOME:-~/.config}/tarnwick/wdx.ini)";

void LetTheOutputCloseQuietly() { platform::IgnoreBrokenPipes(); }

std::vector<PlatformCommand> AddPlatformCommands(CLI::App& app) {
    CLI::App* debugview =
        app.add_subcommand("debugview", "print the debug trace of this user's plugins as it arrives, until Ctrl+C");
    debugview->footer(
        "The trace is on while the registry value HKEY_CURRENT_USER\\Software\\TortoiseSVN\\DebugOutputString is "
        "not 0 when a plugin first traces. One viewer runs at a time.\n");

    // The parser keeps a reference to configDir and writes through it later. The function returned
    // below holds a copy of this pointer, so the caller has to keep the returned list until
    // parsing is over.
    const auto doctorOptions = std::make_shared<DoctorOptions>();
    CLI::App* doctor = app.add_subcommand("doctor", "check the set-up and say what to do about what is wrong");
    doctor
        ->add_option("--config-dir", doctorOptions->configDir,
                     "Double Commander's configuration folder (default: " + DoubleCommanderConfigDir() + ")")
        ->type_name("DIR");
    doctor->footer(
        "Checks the plugin Double Commander has registered (or the one --plugin names), TSVNCache.exe beside it, "
        "the runtime folder, that the status cache program answers, the Subversion library, the registry file, "
        "the settings file and the inotify watch limit. The status cache program is tried in a runtime folder of "
        "its own and ended afterwards; nothing is changed. Exit code 0 when all is well, 1 when something would "
        "leave cells blank or wrong; advice alone does not fail.\n");

    // Shared by the options that fill it and the commands that read it.
    const auto doubleCommander = std::make_shared<DoubleCommanderOptions>();
    CLI::App* doublecmd = app.add_subcommand("doublecmd", "set up Double Commander to show the columns");
    // Exactly one of install and uninstall must follow, so "tarnwick doublecmd" alone is a parse
    // error.
    doublecmd->require_subcommand(1);
    CLI::App* install = doublecmd->add_subcommand(
        "install",
        "put the plugin and TSVNCache.exe in one folder, register the plugin and add the column set "
        "\"Subversion\"");
    install->footer(
        "The folder is ~/.local/lib/tarnwick, or the package's own when tarnwick comes from the package. "
        "Double Commander must not be running; a backup of doublecmd.xml is kept beside it. Running it "
        "again changes nothing.\n");
    CLI::App* uninstall =
        doublecmd->add_subcommand("uninstall", "take out of Double Commander exactly what install put in");
    // Both commands write to the same configDir, which cannot clash as only one of them is
    // accepted. Without the option it stays empty, and the configuration is then looked for in
    // DoubleCommanderConfigDir(); the call here only fills in the help text.
    for (CLI::App* command : {install, uninstall}) {
        command
            ->add_option("--config-dir", doubleCommander->configDir,
                         "Double Commander's configuration folder (default: " + DoubleCommanderConfigDir() + ")")
            ->type_name("DIR");
    }

    // doublecmd itself has no entry, only its two subcommands. The command pointers belong to app,
    // so the list is of no use once app is gone.
    return {
        {debugview, [](const GlobalOptions&) { return RunDebugView(); }},
        {doctor, [doctorOptions](const GlobalOptions& options) { return DoctorCommand(options, *doctorOptions); }},
        {install,
         [doubleCommander](const GlobalOptions& options) { return DoubleCommanderInstall(options, *doubleCommander); }},
        {uninstall, [doubleCommander](
                        const GlobalOptions& options) { return DoubleCommanderUninstall(options, *doubleCommander); }},
    };
}

}  // namespace tarnwick::host
