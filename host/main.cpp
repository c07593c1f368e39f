// tarnwick: a command-line host for the Tarnwick content plugin. It loads the
// plugin as a file manager does and shows its Subversion columns.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/debugview.h"
#include "host/doctor.h"
#include "host/doublecmd.h"
#include "host/locations.h"

namespace {

using namespace tarnwick::host;

void AddFormatOption(CLI::App& command, Format& format) {
    std::vector<std::string> names;
    for (const auto& [name, value] : FormatNames()) {
        names.push_back(name);
    }
    command
        .add_option_function<std::string>(
            "--format", [&format](const std::string& name) { format = FormatNames().at(name); },
            "how rows are written (default: table)")
        ->check(CLI::IsMember(names).description(""))
        ->type_name("table|tsv|json");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Shows the Subversion columns of the Tarnwick content plugin, loading it as a file manager does.",
                 "tarnwick");
    app.set_version_flag("--version", "tarnwick " TARNWICK_VERSION);
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.footer("Exit codes: 0 success, 1 failure, 2 usage error. 'tarnwick COMMAND --help' explains a command.\n");

    GlobalOptions options{DefaultPluginPath(), DefaultSettingsFile()};
    app.add_option("--plugin", options.pluginPath,
                   "the plugin to load (default: Tarnwick.wdx64 beside tarnwick, else in the package's folder "
                   "../lib/<multiarch>/tarnwick)")
        ->type_name("PATH");
    app.add_option("--ini", options.settingsFile,
                   "the settings file handed to the plugin (default: ${XDG_CONFIG_HOME:-~/.config}/tarnwick/wdx.ini)")
        ->type_name("PATH");

    std::string folder = ".";
    Format listFormat = Format::Table;
    CLI::App* list = app.add_subcommand(
        "list", "the columns of every item of DIR (default: the current folder), folders first, sorted by name");
    list->add_option("DIR", folder, "the folder to list")->type_name("");
    AddFormatOption(*list, listFormat);

    std::string file;
    std::vector<std::string> fieldNames;
    Format getFormat = Format::Table;
    CLI::App* get = app.add_subcommand("get", "the columns of one item");
    get->add_option("FILE", file, "the file or folder")->required()->type_name("");
    get->add_option("FIELD", fieldNames,
                    "a column by name (\"SVN Author\", any letter case) or index; all columns when none is named")
        ->type_name("");
    AddFormatOption(*get, getFormat);

    Format fieldsFormat = Format::Table;
    CLI::App* fields = app.add_subcommand("fields", "the plugin's columns: index, type code and name");
    AddFormatOption(*fields, fieldsFormat);

    CLI::App* debugview =
        app.add_subcommand("debugview", "print the debug trace of this user's plugins as it arrives, until Ctrl+C");
    debugview->footer(
        "The trace is on while the registry value HKEY_CURRENT_USER\\Software\\TortoiseSVN\\DebugOutputString is "
        "not 0 when a plugin first traces. One viewer runs at a time.\n");

    CLI::App* invalidate =
        app.add_subcommand("invalidate",
                           "tell running plugins that working copies changed (their next lookup re-reads the author, "
                           "lock owner and URL)");

    CLI::App* doctor = app.add_subcommand("doctor", "check the set-up and say what to do about what is wrong");
    doctor->footer(
        "Checks the plugin, TSVNCache.exe beside it, the runtime folder, the status cache program, the Subversion "
        "library, the registry file, the settings file and the inotify watch limit. Exit code 0 when all is well, "
        "1 when something would leave cells blank or wrong; advice alone does not fail.\n");

    DoubleCommanderOptions doubleCommander;
    CLI::App* doublecmd = app.add_subcommand("doublecmd", "set up Double Commander to show the columns");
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
    for (CLI::App* command : {install, uninstall}) {
        command
            ->add_option("--config-dir", doubleCommander.configDir,
                         "Double Commander's configuration folder (default: " + DoubleCommanderConfigDir() + ")")
            ->type_name("DIR");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }

    if (*list) {
        return ListCommand(options, folder, listFormat);
    }
    if (*get) {
        return GetCommand(options, file, fieldNames, getFormat);
    }
    if (*fields) {
        return FieldsCommand(options, fieldsFormat);
    }
    if (*debugview) {
        return RunDebugView();
    }
    if (*doctor) {
        return DoctorCommand(options);
    }
    if (*install) {
        return DoubleCommanderInstall(options, doubleCommander);
    }
    if (*uninstall) {
        return DoubleCommanderUninstall(options, doubleCommander);
    }
    if (*invalidate) {
        return InvalidateCommand();
    }
    return UsageError("no command given");
}
