/*
 * Runs the list, get, fields and invalidate commands. Listing and getting share one path:
 * AbsolutePath cleans the argument, the target is checked, StartPlugin readies a PluginHost, its
 * fields become columns in EmptyReport, Row fills in the cells, and WriteReport sends the finished
 * report to standard output. Errors go to standard error through Failure or UsageError, whose
 * return value is the exit code. Because the report is written last, a command that fails earlier
 * prints no partial table.
 */
#include "host/commands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "host/path_text.h"
#include "host/plugin_host.h"
#include "host/progress.h"
#include "host/report.h"
#include "platform/folder_listing.h"
#include "platform/windows.h"

namespace tarnwick::host {
namespace {

namespace fs = std::filesystem;

// Loads and starts the plugin, or explains why it cannot.
std::optional<int> StartPlugin(PluginHost& plugin, const GlobalOptions& options) {
    // An empty result means Start has been called; a value is the exit code to leave with, so
    // callers test whether it is present, not whether it is zero.
    if (!plugin.Loaded()) {
        return Failure("cannot load the plugin " + options.pluginPath + ": " + plugin.Error());
    }
    const fs::path settings = PathOf(options.settingsFile);
    std::error_code ignored;
    if (settings.has_parent_path()) {
        // Makes the missing parent folders before Start, as the plugin writes its settings file
        // there. A failure is dropped and Start is called all the same.
        fs::create_directories(settings.parent_path(), ignored);
    }
    plugin.Start(options.settingsFile);
    return std::nullopt;
}

std::optional<fs::path> AbsolutePath(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(PathOf(path), error);
    if (error) {
        return std::nullopt;
    }
    // "/wc/." normalises to "/wc/"; the plugin expects names as a file
    // manager passes them, without doubled or trailing separators (but a
    // root keeps its own: "/", "C:\").
    const fs::path normal = absolute.lexically_normal();
    // "/wc/" has no filename but does have a relative part, so its parent "/wc" is returned. "/"
    // has neither and is kept as it is.
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

const char* KindOf(bool isFolder) { return isFolder ? "folder" : "file"; }

// Cells belong to columns by position alone: name, kind, then one value per field. EmptyReport
// lays its columns out in the same order, so the two must change together.
std::vector<Cell> Row(const PluginHost& plugin, const std::vector<Field>& fields, const std::string& path,
                      const std::string& shownName, bool isFolder) {
    std::vector<Cell> row{shownName, KindOf(isFolder)};
    for (const Field& field : fields) {
        row.push_back(plugin.Value(path, field));
    }
    return row;
}

Report EmptyReport(const std::vector<Field>& fields) {
    Report report;
    report.columns = {{"Name", "name"}, {"Kind", "kind"}};
    for (const Field& field : fields) {
        report.columns.push_back({field.name, KeyOf(field.name)});
    }
    return report;
}

std::optional<Field> FindField(const std::vector<Field>& fields, const std::string& wanted) {
    for (const Field& field : fields) {
        // Either the decimal index or the whole name matches, letter case aside: a field 3 called
        // "Author" is found by "3" and by "author". The first match wins, and a name of another
        // length never compares equal.
        if (std::to_string(field.index) == wanted ||
            std::equal(field.name.begin(), field.name.end(), wanted.begin(), wanted.end(), [](char a, char b) {
                // The cast matters for names with bytes above 127: tolower is undefined for a
                // negative char other than EOF.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return field;
        }
    }
    return std::nullopt;
}

}  // namespace

int Failure(const std::string& message) {
    std::cerr << "tarnwick: " << message << "\n";
    return kExitFailure;
}

int UsageError(const std::string& message) {
    std::cerr << "tarnwick: " << message << "\nRun 'tarnwick --help' or 'tarnwick COMMAND --help' for the usage.\n";
    return kExitUsage;
}

int ListCommand(const GlobalOptions& options, const std::string& folderArgument, Format format) {
    const auto folder = AbsolutePath(folderArgument);
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error)) {
        return Failure(folderArgument + ": no such folder");
    }

    struct Child {
        bool isFolder;
        std::string name;
        std::string path;
    };
    std::string why;
    const auto items = platform::ListFolder(TextOf(*folder), why);
    if (!items) {
        return Failure("cannot read " + TextOf(*folder) + ": " + why);
    }
    std::vector<Child> children;
    for (const platform::FolderItem& item : *items) {
        children.push_back({item.folder, item.name, TextOf(*folder / PathOf(item.name))});
    }
    // Folders come before files, and names within each group compare byte by byte, so "B" sorts
    // before "a".
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.isFolder != b.isFolder ? a.isFolder : a.name < b.name; });

    PluginHost plugin(options.pluginPath);
    if (const auto failed = StartPlugin(plugin, options)) {
        return *failed;
    }
    const auto fields = plugin.Fields();
    Report report = EmptyReport(fields);
    {
        // The inner block ends the progress display's lifetime before WriteReport starts on
        // standard output.
        Progress progress(TerminalOrNull(), "tarnwick: listed", [] { return std::chrono::steady_clock::now(); });
        for (const Child& child : children) {
            report.rows.push_back(Row(plugin, fields, child.path, child.name, child.isFolder));
            progress.Update(report.rows.size(), children.size());
        }
    }
    WriteReport(report, format, std::cout);
    return kExitOk;
}

int GetCommand(const GlobalOptions& options, const std::string& file, const std::vector<std::string>& fieldNames,
               Format format) {
    const auto path = AbsolutePath(file);
    std::error_code error;
    // Looks at the link itself, so a symbolic link whose target is gone still counts as existing.
    // Without a path, the default file_status makes exists return false.
    const auto status = path ? fs::symlink_status(*path, error) : fs::file_status();
    if (!path || !fs::exists(status)) {
        return Failure(file + ": no such file or folder");
    }
    PluginHost plugin(options.pluginPath);
    if (const auto failed = StartPlugin(plugin, options)) {
        return *failed;
    }
    const auto allFields = plugin.Fields();
    std::vector<Field> fields;
    // Columns follow the order of the request and repeats are kept: "2 0 2" gives three columns.
    // One unknown name ends the command before anything is printed.
    for (const std::string& name : fieldNames) {
        const auto field = FindField(allFields, name);
        if (!field) {
            return UsageError("unknown field '" + name + "' (see 'tarnwick fields')");
        }
        fields.push_back(*field);
    }
    if (fields.empty()) {
        fields = allFields;
    }
    Report report = EmptyReport(fields);
    // The plugin is asked with the absolute path while the row shows the argument as typed.
    // is_directory follows links, so a link to a folder is a "folder" and a dangling one a "file".
    report.rows.push_back(Row(plugin, fields, TextOf(*path), file, fs::is_directory(*path, error)));
    WriteReport(report, format, std::cout);
    return kExitOk;
}

int FieldsCommand(const GlobalOptions& options, Format format) {
    // The field table needs no start-up: a host asks for it first.
    PluginHost plugin(options.pluginPath);
    if (!plugin.Loaded()) {
        return Failure("cannot load the plugin " + options.pluginPath + ": " + plugin.Error());
    }
    Report report;
    report.columns = {{"Index", "index"}, {"Type", "type"}, {"Name", "name"}};
    for (const Field& field : plugin.Fields()) {
        report.rows.push_back({std::int64_t{field.index}, std::int64_t{field.type}, field.name});
    }
    WriteReport(report, format, std::cout);
    return kExitOk;
}

int InvalidateCommand() {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    if (event == nullptr) {
        return Failure("cannot open the invalidation event (error " + std::to_string(GetLastError()) + ")");
    }
    const BOOL signalled = SetEvent(event);
    // Read before CloseHandle, which may set an error code of its own and hide why SetEvent
    // failed.
    const DWORD error = GetLastError();
    CloseHandle(event);
    if (!signalled) {
        return Failure("cannot signal the invalidation event (error " + std::to_string(error) + ")");
    }
    return kExitOk;
}

}  // namespace tarnwick::host
