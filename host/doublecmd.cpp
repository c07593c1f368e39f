#include "host/doublecmd.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "host/plugin_host.h"
#include "host/xml_document.h"
#include "platform/local_time.h"
#include "platform/running_programs.h"
#include "platform/user_account.h"

namespace tarnwick::host {
namespace {

namespace fs = std::filesystem;
using Xml = XmlDocument;

constexpr const char* kPluginFile = "Tarnwick.wdx64";
constexpr const char* kStatusCacheProgram = "TSVNCache.exe";
constexpr const char* kPluginName = "Tarnwick";
constexpr const char* kColumnSetName = "Subversion";

// How the column set shows each of the plugin's columns: wide enough for
// the longest word of its kind at the default font ("Unversioned", a user
// name, a path), all left-aligned so a revision does not run into the
// author beside it.
struct ColumnLayout {
    const char* field;
    const char* title;
    int width;
};
constexpr ColumnLayout kColumns[] = {
    {"SVN Text Status", "Status", 120}, {"SVN Prop Status", "Props", 90},      {"SVN Revision", "Revision", 80},
    {"SVN Author", "Author", 100},      {"SVN Lock owner", "Lock owner", 100}, {"SVN Short URL", "URL", 250},
};

std::string FuncString(const std::string& field) {
    return "[Plugin(" + std::string(kPluginName) + ")." + field + "{}]";
}

bool IsOurColumnSet(XmlNode set) {
    if (Xml::Text(Xml::Child(set, "Name")) != kColumnSetName) {
        return false;
    }
    for (XmlNode column : Xml::Children(Xml::Child(set, "Columns"), "Column")) {
        if (Xml::Text(Xml::Child(column, "FuncString")).starts_with("[Plugin(" + std::string(kPluginName) + ").")) {
            return true;
        }
    }
    return false;
}

// The configuration folder a running Double Commander uses: its
// --config-dir, else its default.
std::string ConfigDirOf(const std::vector<std::string>& arguments) {
    const std::string option = "--config-dir";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].starts_with(option + "=")) {
            return arguments[i].substr(option.size() + 1);
        }
        if (arguments[i] == option && i + 1 < arguments.size()) {
            return arguments[i + 1];
        }
    }
    return DoubleCommanderConfigDir();
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// Double Commander writes its configuration when it ends, so an edit made
// while it runs on that configuration would be lost, or would lose the
// user's changes.
bool DoubleCommanderRunsOn(const fs::path& configDir) {
    const auto commandLines = platform::CommandLinesOf("doublecmd");
    return std::any_of(commandLines.begin(), commandLines.end(), [&](const std::vector<std::string>& commandLine) {
        return SameFolder(ConfigDirOf(commandLine), configDir);
    });
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home == '/' ? home : "";
}

// A package keeps the plugin in a system folder; a build is copied out of
// its build folder, so that nothing else of it comes along.
std::string InstallFolder(const std::string& sourceFolder) {
    if (sourceFolder.starts_with("/usr/")) {
        return sourceFolder;
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/lib/tarnwick";
}

// Block by block: a plugin built for debugging is tens of megabytes, which
// a comparison character by character takes a minute over.
bool SameContent(const fs::path& a, const fs::path& b) {
    std::error_code noFirst;
    std::error_code noSecond;
    if (fs::file_size(a, noFirst) != fs::file_size(b, noSecond) || noFirst || noSecond) {
        return false;
    }
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> blockOfFirst(1 << 16);
    std::vector<char> blockOfSecond(blockOfFirst.size());
    while (first && second) {
        first.read(blockOfFirst.data(), static_cast<std::streamsize>(blockOfFirst.size()));
        second.read(blockOfSecond.data(), static_cast<std::streamsize>(blockOfSecond.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(blockOfFirst.begin(), blockOfFirst.begin() + first.gcount(), blockOfSecond.begin())) {
            return false;
        }
    }
    return first.eof() && second.eof();
}

// Copies through a new name and a rename, so a running copy of the program
// keeps its file and nobody sees half a file.
bool CopyInto(const fs::path& source, const fs::path& folder, std::string& error) {
    const fs::path target = folder / source.filename();
    if (SameContent(source, target)) {
        return true;
    }
    const fs::path fresh = folder / (source.filename().string() + ".new");
    std::error_code failure;
    fs::copy_file(source, fresh, fs::copy_options::overwrite_existing, failure);
    if (!failure) {
        fs::permissions(fresh, fs::status(source).permissions(), failure);
    }
    if (!failure) {
        fs::rename(fresh, target, failure);
    }
    if (failure) {
        fs::remove(fresh, failure);
        error = "cannot copy " + source.string() + " to " + folder.string() + ": " + failure.message();
        return false;
    }
    return true;
}

std::string Timestamp() {
    const std::tm local = platform::LocalTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Keeps a copy of the file as it was, then replaces it in one step.
bool Replace(const Xml& document, const fs::path& file, std::string& error) {
    std::error_code failure;
    const fs::path backup = file.string() + ".tarnwick-" + Timestamp() + ".bak";
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, failure);
    if (failure) {
        error = "cannot keep a backup " + backup.string() + ": " + failure.message();
        return false;
    }
    const fs::path fresh = file.string() + ".tarnwick-new";
    if (!document.Save(fresh)) {
        error = "cannot write " + fresh.string();
        fs::remove(fresh, failure);
        return false;
    }
    fs::permissions(fresh, fs::status(file).permissions(), failure);
    fs::rename(fresh, file, failure);
    if (failure) {
        error = "cannot replace " + file.string() + ": " + failure.message();
        return false;
    }
    std::cout << "Kept the previous configuration as " << backup.string() << "\n";
    return true;
}

// The configuration file, or the exit code when it cannot be edited now.
struct ConfigFile {
    fs::path path;
    std::optional<int> refusal;
};

ConfigFile OpenConfig(const DoubleCommanderOptions& options) {
    const fs::path folder = options.configDir.empty() ? DoubleCommanderConfigDir() : options.configDir;
    const fs::path file = folder / "doublecmd.xml";
    std::error_code error;
    if (!fs::exists(file, error)) {
        return {file, Failure(file.string() + " does not exist: start Double Commander once and close it, so "
                                              "that it writes its configuration, then run this again")};
    }
    if (DoubleCommanderRunsOn(folder)) {
        return {file, Failure("Double Commander is running: close it first (it writes " + file.string() +
                              " when it ends, over any change made meanwhile)")};
    }
    return {file, std::nullopt};
}

template <class Matches>
XmlNode FirstChild(XmlNode parent, const char* name, Matches matches) {
    for (XmlNode child : Xml::Children(parent, name)) {
        if (matches(child)) {
            return child;
        }
    }
    return nullptr;
}

XmlNode OurPlugin(XmlNode plugins, const std::string& pluginPath) {
    return FirstChild(plugins, "WdxPlugin",
                      [&](XmlNode plugin) { return Xml::Text(Xml::Child(plugin, "Path")) == pluginPath; });
}

XmlNode OurColumnSet(XmlNode sets) { return FirstChild(sets, "ColumnsSet", IsOurColumnSet); }

bool HasColumnSetNamed(XmlNode sets, const std::string& name) {
    return FirstChild(sets, "ColumnsSet", [&](XmlNode set) { return Xml::Text(Xml::Child(set, "Name")) == name; }) !=
           nullptr;
}

void AddColumnSet(XmlNode sets) {
    // Widths are in the pixels of the screen density the other sets were
    // made on; Double Commander scales them all alike.
    const XmlNode model = Xml::Child(sets, "ColumnsSet");
    const std::string density = model != nullptr ? Xml::Text(Xml::Child(model, "PixelsPerInch")) : "";
    XmlNode set = Xml::Append(sets, "ColumnsSet");
    Xml::SetAttribute(set, "UseFrameCursor", "False");
    Xml::Append(set, "Name", kColumnSetName);
    Xml::Append(set, "CustomView", "False");
    Xml::Append(set, "FileSystem", "<General>");
    if (!density.empty()) {
        Xml::Append(set, "PixelsPerInch", density);
    }
    XmlNode columns = Xml::Append(set, "Columns");
    const auto addColumn = [&](const std::string& title, const std::string& function, int width) {
        XmlNode column = Xml::Append(columns, "Column");
        Xml::Append(column, "Title", title);
        Xml::Append(column, "FuncString", function);
        Xml::Append(column, "Width", std::to_string(width));
        Xml::Append(column, "Align", "0");
    };
    addColumn("Name", "[DC().GETFILENAME{}]", 200);
    for (const ColumnLayout& layout : kColumns) {
        addColumn(layout.title, FuncString(layout.field), layout.width);
    }
}

// The plugin this host would load must be Tarnwick with the columns the
// column set names, and TSVNCache.exe must be beside it.
std::optional<int> CheckSource(const GlobalOptions& options, std::string& detectString) {
    PluginHost plugin(options.pluginPath);
    if (!plugin.Loaded()) {
        return Failure("cannot load the plugin " + options.pluginPath + ": " + plugin.Error());
    }
    const auto fields = plugin.Fields();
    for (const ColumnLayout& layout : kColumns) {
        if (std::none_of(fields.begin(), fields.end(),
                         [&](const Field& field) { return field.name == layout.field; })) {
            return Failure(options.pluginPath + " has no column \"" + layout.field + "\": it is not Tarnwick");
        }
    }
    std::error_code error;
    const fs::path program = fs::path(options.pluginPath).parent_path() / kStatusCacheProgram;
    if (!fs::exists(program, error)) {
        return Failure(program.string() + " is missing: the plugin needs it beside it");
    }
    detectString = plugin.DetectString();
    return std::nullopt;
}

}  // namespace

std::string DoubleCommanderConfigDir() {
    const std::string recorded = platform::PasswordDatabaseHome();
    const std::string home = recorded.empty() ? HomeFolder() : recorded;
    return home + "/.config/doublecmd";
}

int DoubleCommanderInstall(const GlobalOptions& options, const DoubleCommanderOptions& doubleCommander) {
    std::string detectString;
    if (const auto failed = CheckSource(options, detectString)) {
        return *failed;
    }
    const ConfigFile config = OpenConfig(doubleCommander);
    if (config.refusal) {
        return *config.refusal;
    }
    const fs::path source = fs::absolute(options.pluginPath).lexically_normal();
    const std::string folder = InstallFolder(source.parent_path().string());
    if (folder.empty()) {
        return Failure("no home folder ($HOME) to install into");
    }
    Xml document(config.path.string());
    if (!document.Loaded()) {
        return Failure("cannot read " + config.path.string() + ": " + document.Error());
    }

    std::string error;
    if (folder != source.parent_path().string()) {
        std::error_code failure;
        fs::create_directories(folder, failure);
        if (failure || !CopyInto(source, folder, error) ||
            !CopyInto(source.parent_path() / kStatusCacheProgram, folder, error)) {
            return Failure(failure ? "cannot make " + folder + ": " + failure.message() : error);
        }
        std::cout << "Installed " << kPluginFile << " and " << kStatusCacheProgram << " in " << folder << "\n";
    }
    const std::string pluginPath = folder + "/" + kPluginFile;

    bool changed = false;
    XmlNode plugins = Xml::EnsureChild(Xml::EnsureChild(document.Root(), "Plugins"), "WdxPlugins");
    if (OurPlugin(plugins, pluginPath) == nullptr) {
        XmlNode plugin = Xml::Append(plugins, "WdxPlugin");
        Xml::Append(plugin, "Name", kPluginName);
        Xml::Append(plugin, "Path", pluginPath);
        Xml::Append(plugin, "DetectString", detectString);
        changed = true;
    }
    XmlNode sets = Xml::EnsureChild(document.Root(), "ColumnsSets");
    if (!HasColumnSetNamed(sets, kColumnSetName)) {
        AddColumnSet(sets);
        changed = true;
    }
    if (changed && !Replace(document, config.path, error)) {
        return Failure(error);
    }
    std::cout << (changed ? "Registered " : "Already registered: ") << pluginPath << " and the column set \""
              << kColumnSetName << "\" in " << config.path.string() << "\n"
              << "Start Double Commander, right-click a panel's column headers and choose \"" << kColumnSetName
              << "\".\n";
    return kExitOk;
}

int DoubleCommanderUninstall(const GlobalOptions& options, const DoubleCommanderOptions& doubleCommander) {
    const ConfigFile config = OpenConfig(doubleCommander);
    if (config.refusal) {
        return *config.refusal;
    }
    const fs::path source = fs::absolute(options.pluginPath).lexically_normal();
    const std::string folder = InstallFolder(source.parent_path().string());
    const std::string pluginPath = folder + "/" + kPluginFile;
    Xml document(config.path.string());
    if (!document.Loaded()) {
        return Failure("cannot read " + config.path.string() + ": " + document.Error());
    }
    bool changed = false;
    if (XmlNode plugin = OurPlugin(Xml::Child(Xml::Child(document.Root(), "Plugins"), "WdxPlugins"), pluginPath)) {
        Xml::Remove(plugin);
        changed = true;
    }
    if (XmlNode set = OurColumnSet(Xml::Child(document.Root(), "ColumnsSets"))) {
        Xml::Remove(set);
        changed = true;
    }
    std::string error;
    if (changed && !Replace(document, config.path, error)) {
        return Failure(error);
    }
    std::cout << (changed ? "Removed " : "Nothing registered: ") << pluginPath << " and the column set \""
              << kColumnSetName << "\" from " << config.path.string() << "\n";
    if (folder != source.parent_path().string()) {
        std::error_code ignored;
        for (const char* name : {kPluginFile, kStatusCacheProgram}) {
            fs::remove(fs::path(folder) / name, ignored);
        }
        if (fs::is_empty(folder, ignored)) {
            fs::remove(folder, ignored);
        }
    }
    return kExitOk;
}

}  // namespace tarnwick::host
