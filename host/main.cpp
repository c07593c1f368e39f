// tarnwick: a command-line host for the Tarnwick content plugin. It loads the
// plugin as a file manager does and shows its Subversion columns.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/locations.h"
#include "host/platform_commands.h"
#include "platform/program.h"

namespace {

using namespace tarnwick::host;

// The callback keeps a reference to format, which must outlive parsing. The check runs before the
// callback, so at() only sees names that FormatNames has and cannot throw. The check's description
// is blanked to keep the list of names from showing twice in the help.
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
    LetTheOutputCloseQuietly();
    CLI::App app("Shows the Subversion columns of the Tarnwick content plugin, loading it as a file manager does.",
                 "tarnwick");
    app.set_version_flag("--version", "tarnwick " TARNWICK_VERSION);
    // No subcommand at all is let through parsing, so a bare "tarnwick" gets the message at the
    // end of main; two are refused.
    app.require_subcommand(0, 1);
    // Lets --plugin and --ini stand after the subcommand too, as in "tarnwick list --plugin PATH".
    // Subcommands take this setting over when they are created, so it has to come before the first
    // add_subcommand.
    app.fallthrough();
    // One command line on every platform: "/tmp/wc" is a folder, never an
    // option spelled the Windows way.
    app.allow_windows_style_options(false);
    app.footer(
        "Table and TSV output show a backslash in a name as \\\\, a tab, line feed and carriage return as \\t, "
        "\\n and \\r, any other control byte and any byte that is not UTF-8 as \\xHH, and an invisible or "
        "reordering character as \\u{HHHH}; so a row is always one line. JSON output has names exactly.\n"
        "Exit codes: 0 success, 1 failure, 2 usage error. 'tarnwick COMMAND --help' explains a command.\n");

    // The defaults go in first, and parsing overwrites a path only when its option is given.
    GlobalOptions options{.pluginPath = DefaultPluginPath(), .settingsFile = DefaultSettingsFile()};
    const CLI::Option* pluginOption =
        app.add_option("--plugin", options.pluginPath, kPluginPathHelp)->type_name("PATH");
    const CLI::Option* settingsOption =
        app.add_option("--ini", options.settingsFile, kSettingsFileHelp)->type_name("PATH");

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
    // FILE takes the first word and FIELD the rest: "get a.txt 0 3" asks for columns 0 and 3 of
    // a.txt.
    get->add_option("FIELD", fieldNames,
                    "a column by name (\"SVN Author\", any letter case) or index; all columns when none is named")
        ->type_name("");
    AddFormatOption(*get, getFormat);

    Format fieldsFormat = Format::Table;
    CLI::App* fields = app.add_subcommand("fields", "the plugin's columns: index, type code and name");
    AddFormatOption(*fields, fieldsFormat);

    CLI::App* invalidate =
        app.add_subcommand("invalidate",
                           "tell running plugins that working copies changed (their next lookup re-reads the author, "
                           "lock owner and URL)");

    // Has to come before parsing, which must know these commands, and the list must stay alive
    // through it, as it holds the objects their options are written to.
    const std::vector<PlatformCommand> platformCommands = AddPlatformCommands(app);

    // Help and version requests arrive as exceptions derived from ParseError, so they are caught
    // first; otherwise --help would end as a usage error. For them app.exit prints the text and
    // returns 0.
    try {
        const platform::ProgramArguments arguments(argc, argv);
        app.parse(arguments.Count(), arguments.Values());
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }
    // Counted rather than compared with the default, so that naming the default path explicitly
    // still counts as named.
    options.pluginNamed = pluginOption->count() > 0;
    options.settingsNamed = settingsOption->count() > 0;

    // A subcommand converts to true when it was on the parsed command line; at most one of the
    // tests from here on succeeds.
    if (*list) {
        return ListCommand(options, folder, listFormat);
    }
    if (*get) {
        return GetCommand(options, file, fieldNames, getFormat);
    }
    if (*fields) {
        return FieldsCommand(options, fieldsFormat);
    }
    if (*invalidate) {
        return InvalidateCommand();
    }
    // For "doublecmd install" the entry that matches is install's own.
    for (const PlatformCommand& command : platformCommands) {
        if (*command.command) {
            return command.run(options);
        }
    }
    return UsageError("no command given");
}
