#include "host/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "host/plugin_host.h"
#include "host/report.h"
#include "platform/windows.h"

namespace tarnwick::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListUsage =
    "usage: tarnwick [--plugin PATH] [--ini PATH] list [DIR] [--format table|tsv|json]\n"
    "\n"
    "Lists the direct children of DIR (default: the current folder), folders\n"
    "first, then files, each sorted by name, with the plugin's columns.\n";
constexpr const char* kGetUsage =
    "usage: tarnwick [--plugin PATH] [--ini PATH] get FILE [FIELD...] [--format table|tsv|json]\n"
    "\n"
    "Shows the named columns of one item (all columns when none is named).\n"
    "A FIELD is a column name such as \"SVN Author\" (any letter case) or its index.\n";
constexpr const char* kFieldsUsage =
    "usage: tarnwick [--plugin PATH] fields\n"
    "\n"
    "Shows the plugin's columns: index, type code and name.\n";
constexpr const char* kInvalidateUsage =
    "usage: tarnwick invalidate\n"
    "\n"
    "Tells running plugins that working copies changed, so that their next\n"
    "lookup drops their cached author, lock owner and URL columns.\n";

struct ParsedArguments {
    std::vector<std::string> positional;
    Format format = Format::Table;
    bool help = false;
    std::string error;
};

ParsedArguments Parse(const Arguments& arguments, bool takesFormat) {
    ParsedArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (takesFormat && (argument == "--format" || argument.rfind("--format=", 0) == 0)) {
            std::string value;
            if (argument == "--format") {
                if (i + 1 == arguments.size()) {
                    parsed.error = "--format needs a value (table, tsv or json)";
                    return parsed;
                }
                value = arguments[++i];
            } else {
                value = argument.substr(std::strlen("--format="));
            }
            const auto format = ParseFormat(value);
            if (!format) {
                parsed.error = "unknown format '" + value + "' (use table, tsv or json)";
                return parsed;
            }
            parsed.format = *format;
        } else if (argument == "--") {
            parsed.positional.insert(parsed.positional.end(), arguments.begin() + static_cast<long>(i) + 1,
                                     arguments.end());
            break;
        } else if (argument.size() > 1 && argument[0] == '-') {
            parsed.error = "unknown option '" + argument + "'";
            return parsed;
        } else {
            parsed.positional.push_back(argument);
        }
    }
    return parsed;
}

int UsageError(const std::string& message, const char* usage) {
    std::cerr << "tarnwick: " << message << "\n\n" << usage;
    return kExitUsage;
}

// Loads and starts the plugin, or explains why it cannot.
std::optional<int> StartPlugin(PluginHost& plugin, const GlobalOptions& options) {
    if (!plugin.Loaded()) {
        std::cerr << "tarnwick: cannot load the plugin " << options.pluginPath << ": " << plugin.Error() << "\n";
        return kExitFailure;
    }
    const fs::path settings(options.settingsFile);
    std::error_code ignored;
    if (settings.has_parent_path()) {
        fs::create_directories(settings.parent_path(), ignored);
    }
    plugin.Start(options.settingsFile);
    return std::nullopt;
}

std::optional<std::string> AbsolutePath(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        return std::nullopt;
    }
    // "/wc/." normalises to "/wc/"; the plugin expects names as a file
    // manager passes them, without doubled or trailing separators.
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

std::vector<std::optional<std::string>> Row(const PluginHost& plugin, const std::vector<Field>& fields,
                                            const std::string& path, const std::string& shownName) {
    std::vector<std::optional<std::string>> row{shownName};
    for (const Field& field : fields) {
        row.push_back(plugin.Value(path, field).text);
    }
    return row;
}

Report EmptyReport(const std::vector<Field>& fields) {
    Report report;
    report.columns.push_back("Name");
    for (const Field& field : fields) {
        report.columns.push_back(field.name);
    }
    return report;
}

std::optional<Field> FindField(const std::vector<Field>& fields, const std::string& wanted) {
    for (const Field& field : fields) {
        if (std::to_string(field.index) == wanted ||
            std::equal(field.name.begin(), field.name.end(), wanted.begin(), wanted.end(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                   std::tolower(static_cast<unsigned char>(b)); })) {
            return field;
        }
    }
    return std::nullopt;
}

}  // namespace

int ListCommand(const GlobalOptions& options, const Arguments& arguments) {
    const ParsedArguments parsed = Parse(arguments, true);
    if (parsed.help) {
        std::cout << kListUsage;
        return kExitOk;
    }
    if (!parsed.error.empty()) {
        return UsageError(parsed.error, kListUsage);
    }
    if (parsed.positional.size() > 1) {
        return UsageError("list takes at most one folder", kListUsage);
    }
    const auto folder = AbsolutePath(parsed.positional.empty() ? "." : parsed.positional.front());
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error)) {
        std::cerr << "tarnwick: " << (parsed.positional.empty() ? "." : parsed.positional.front())
                  << ": no such folder\n";
        return kExitFailure;
    }

    struct Child {
        bool isFolder;
        std::string name;
    };
    std::vector<Child> children;
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        children.push_back({it->is_directory(kindError), it->path().filename().string()});
    }
    if (error) {
        std::cerr << "tarnwick: cannot read " << *folder << ": " << error.message() << "\n";
        return kExitFailure;
    }
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
        return a.isFolder != b.isFolder ? a.isFolder : a.name < b.name;
    });

    PluginHost plugin(options.pluginPath);
    if (const auto failed = StartPlugin(plugin, options)) {
        return *failed;
    }
    const auto fields = plugin.Fields();
    Report report = EmptyReport(fields);
    const std::string prefix = *folder == "/" ? "/" : *folder + "/";
    for (const Child& child : children) {
        report.rows.push_back(Row(plugin, fields, prefix + child.name, child.isFolder ? child.name + "/" : child.name));
    }
    WriteReport(report, parsed.format, std::cout);
    return kExitOk;
}

int GetCommand(const GlobalOptions& options, const Arguments& arguments) {
    const ParsedArguments parsed = Parse(arguments, true);
    if (parsed.help) {
        std::cout << kGetUsage;
        return kExitOk;
    }
    if (!parsed.error.empty()) {
        return UsageError(parsed.error, kGetUsage);
    }
    if (parsed.positional.empty()) {
        return UsageError("get needs a file", kGetUsage);
    }
    const std::string& file = parsed.positional.front();
    const auto path = AbsolutePath(file);
    std::error_code error;
    if (!path || !fs::exists(fs::symlink_status(*path, error))) {
        std::cerr << "tarnwick: " << file << ": no such file or folder\n";
        return kExitFailure;
    }
    PluginHost plugin(options.pluginPath);
    if (const auto failed = StartPlugin(plugin, options)) {
        return *failed;
    }
    const auto allFields = plugin.Fields();
    std::vector<Field> fields;
    for (auto it = parsed.positional.begin() + 1; it != parsed.positional.end(); ++it) {
        const auto field = FindField(allFields, *it);
        if (!field) {
            std::cerr << "tarnwick: unknown field '" << *it << "' (see 'tarnwick fields')\n";
            return kExitUsage;
        }
        fields.push_back(*field);
    }
    if (fields.empty()) {
        fields = allFields;
    }
    Report report = EmptyReport(fields);
    report.rows.push_back(Row(plugin, fields, *path, file));
    WriteReport(report, parsed.format, std::cout);
    return kExitOk;
}

int FieldsCommand(const GlobalOptions& options, const Arguments& arguments) {
    const ParsedArguments parsed = Parse(arguments, false);
    if (parsed.help) {
        std::cout << kFieldsUsage;
        return kExitOk;
    }
    if (!parsed.error.empty() || !parsed.positional.empty()) {
        return UsageError(parsed.error.empty() ? "fields takes no arguments" : parsed.error, kFieldsUsage);
    }
    // The field table needs no start-up: a host asks for it first.
    PluginHost plugin(options.pluginPath);
    if (!plugin.Loaded()) {
        std::cerr << "tarnwick: cannot load the plugin " << options.pluginPath << ": " << plugin.Error() << "\n";
        return kExitFailure;
    }
    for (const Field& field : plugin.Fields()) {
        std::cout << field.index << '\t' << field.type << '\t' << field.name << '\n';
    }
    return kExitOk;
}

int InvalidateCommand(const Arguments& arguments) {
    const ParsedArguments parsed = Parse(arguments, false);
    if (parsed.help) {
        std::cout << kInvalidateUsage;
        return kExitOk;
    }
    if (!parsed.error.empty() || !parsed.positional.empty()) {
        return UsageError(parsed.error.empty() ? "invalidate takes no arguments" : parsed.error, kInvalidateUsage);
    }
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    if (event == nullptr) {
        std::cerr << "tarnwick: cannot open the invalidation event (error " << GetLastError() << ")\n";
        return kExitFailure;
    }
    const BOOL signalled = SetEvent(event);
    const DWORD error = GetLastError();
    CloseHandle(event);
    if (!signalled) {
        std::cerr << "tarnwick: cannot signal the invalidation event (error " << error << ")\n";
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace tarnwick::host
