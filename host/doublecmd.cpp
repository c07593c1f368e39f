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
#include "platform/file_edit.h"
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

// Double Commander's own file holds a few hundred kilobytes; what lies far
// beyond is no configuration it wrote.
constexpr std::size_t kMaximumConfigurationBytes = std::size_t{256} << 20;

// How the column set shows the file name and each of the plugin's columns:
// together they fit a panel of half a 1600-pixel screen, the name first, and
// the revision, a number, is right-aligned so that its digits line up.
struct ColumnLayout {
    const char* title;
    const char* field;  // the plugin's column; null for the file name
    int width;
    const char* align;  // as Double Commander writes it: 0 left, 1 right
};
constexpr ColumnLayout kColumns[] = {
    {"Name", nullptr, 185, "0"},           {"Status", "SVN Text Status", 105, "0"},
    {"Props", "SVN Prop Status", 85, "0"}, {"Revision", "SVN Revision", 65, "1"},
    {"Author", "SVN Author", 80, "0"},     {"Lock owner", "SVN Lock owner", 85, "0"},
    {"URL", "SVN Short URL", 160, "0"},
};

std::string FuncString(const ColumnLayout& layout) {
    return layout.field == nullptr ? "[DC().GETFILENAME{}]"
                                   : "[Plugin(" + std::string(kPluginName) + ")." + layout.field + "{}]";
}

// The set install adds, told by its name and its columns in their order
// (Double Commander rewrites the rest of it as it likes): a set of the
// user's own of that name is not install's to remove.
bool IsOurColumnSet(XmlNode set) {
    const auto columns = Xml::Children(Xml::Child(set, "Columns"), "Column");
    return Xml::Text(Xml::Child(set, "Name")) == kColumnSetName && columns.size() == std::size(kColumns) &&
           std::equal(columns.begin(), columns.end(), std::begin(kColumns), [](XmlNode column, const auto& layout) {
               return Xml::Text(Xml::Child(column, "FuncString")) == FuncString(layout);
           });
}

// The configuration folder a running Double Commander uses: its
// --config-dir, from the folder it runs in when relative, else its default.
std::string ConfigDirOf(const platform::RunningProgram& program) {
    const std::vector<std::string>& arguments = program.commandLine;
    const std::string option = "--config-dir";
    std::string given;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].starts_with(option + "=")) {
            given = arguments[i].substr(option.size() + 1);
        } else if (arguments[i] == option && i + 1 < arguments.size()) {
            given = arguments[i + 1];
        }
    }
    if (given.empty()) {
        return DoubleCommanderConfigDir();
    }
    return fs::path(given).is_relative() ? (fs::path(program.folder) / given).string() : given;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// Double Commander writes its configuration when it ends, so an edit made
// while it runs on that configuration would be lost, or would lose the
// user's changes.
bool DoubleCommanderRunsOn(const fs::path& configDir) {
    const auto programs = platform::ProgramsRunning("doublecmd");
    return std::any_of(programs.begin(), programs.end(), [&](const platform::RunningProgram& program) {
        return SameFolder(ConfigDirOf(program), configDir);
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
        // The copy's own failure is the one to report.
        std::error_code ignored;
        fs::remove(fresh, ignored);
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

// Double Commander's configuration, held for one change: no other run of
// this command changes it meanwhile.
class Configuration {
public:
    explicit Configuration(const DoubleCommanderOptions& options) {
        const std::string folder = options.configDir.empty() ? DoubleCommanderConfigDir() : options.configDir;
        m_file = (fs::path(folder) / "doublecmd.xml").string();
        std::error_code error;
        if (!fs::exists(m_file, error)) {
            m_problem = m_file +
                        " does not exist: start Double Commander once and close it, so that it writes "
                        "its configuration, then run this again";
        } else if (DoubleCommanderRunsOn(folder)) {
            m_problem = "Double Commander is running: close it first (it writes " + m_file +
                        " when it ends, over any change made meanwhile)";
        } else if (m_edit.emplace(m_file, kMaximumConfigurationBytes); !m_edit->Ready()) {
            m_problem = "cannot change " + m_file + ": " + m_edit->Error();
        } else if (m_document.emplace(m_edit->Content()); !m_document->Loaded()) {
            m_problem = "cannot read " + m_file + ": " + m_document->Error();
        } else if (Xml::Name(m_document->Root()) != "doublecmd") {
            m_problem = m_file + " is not Double Commander's configuration: its outermost element is <" +
                        Xml::Name(m_document->Root()) + ">, not <doublecmd>";
        }
    }

    // Why it cannot be changed now, if it cannot.
    const std::optional<std::string>& Problem() const { return m_problem; }
    const std::string& File() const { return m_file; }
    XmlNode Root() const { return m_document->Root(); }

    // Puts the changed document in place in one step, keeping the file as
    // it was beside it; where it was kept, or the failure's message.
    struct Saved {
        std::string backup;
        std::string error;
    };
    Saved Save() {
        const auto content = m_document->Serialized();
        if (!content) {
            return {.backup = {}, .error = "cannot write out the changed configuration; " + m_file + " is as it was"};
        }
        const auto backup = m_edit->Replace(*content, ".tarnwick-" + Timestamp(), ".bak");
        if (!backup) {
            return {.backup = {}, .error = "cannot change " + m_file + ": " + m_edit->Error() + "; it is as it was"};
        }
        return {.backup = *backup, .error = {}};
    }

private:
    std::string m_file;
    std::optional<platform::FileEdit> m_edit;
    std::optional<XmlDocument> m_document;
    std::optional<std::string> m_problem;
};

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

XmlNode ColumnSetNamed(XmlNode sets, const std::string& name) {
    return FirstChild(sets, "ColumnsSet", [&](XmlNode set) { return Xml::Text(Xml::Child(set, "Name")) == name; });
}

// Where other copies of Tarnwick are registered: Double Commander finds a
// column's plugin by its name, so the column set serves them as well.
std::vector<std::string> OtherRegistrations(XmlNode plugins, const std::string& pluginPath) {
    std::vector<std::string> paths;
    for (XmlNode plugin : Xml::Children(plugins, "WdxPlugin")) {
        const std::string path = Xml::Text(Xml::Child(plugin, "Path"));
        if (Xml::Text(Xml::Child(plugin, "Name")) == kPluginName && path != pluginPath) {
            paths.push_back(path);
        }
    }
    return paths;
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
    for (const ColumnLayout& layout : kColumns) {
        XmlNode column = Xml::Append(columns, "Column");
        Xml::Append(column, "Title", layout.title);
        Xml::Append(column, "FuncString", FuncString(layout));
        Xml::Append(column, "Width", std::to_string(layout.width));
        Xml::Append(column, "Align", layout.align);
    }
}

// Saves the configuration when it changed, then says what was done, or
// only why nothing was.
std::optional<int> Finish(Configuration& config, bool changed, const std::vector<std::string>& done) {
    std::string backup;
    if (changed) {
        const auto saved = config.Save();
        if (!saved.error.empty()) {
            return Failure(saved.error);
        }
        backup = saved.backup;
    }
    for (const std::string& line : done) {
        std::cout << line << "\n";
    }
    if (changed) {
        std::cout << "Kept the previous configuration as " << backup << "\n";
    }
    return std::nullopt;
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
        if (layout.field != nullptr && std::none_of(fields.begin(), fields.end(),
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
    const fs::path source = fs::absolute(options.pluginPath).lexically_normal();
    const std::string folder = InstallFolder(source.parent_path().string());
    if (folder.empty()) {
        return Failure("no home folder ($HOME) to install into");
    }
    Configuration config(doubleCommander);
    if (config.Problem()) {
        return Failure(*config.Problem());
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
    const std::string quotedSet = std::string("\"") + kColumnSetName + "\"";

    std::vector<std::string> done;
    XmlNode plugins = Xml::EnsureChild(Xml::EnsureChild(config.Root(), "Plugins"), "WdxPlugins");
    const bool registered = OurPlugin(plugins, pluginPath) == nullptr;
    if (registered) {
        XmlNode plugin = Xml::Append(plugins, "WdxPlugin");
        Xml::Append(plugin, "Name", kPluginName);
        Xml::Append(plugin, "Path", pluginPath);
        Xml::Append(plugin, "DetectString", detectString);
        done.push_back("Registered " + pluginPath + " in " + config.File());
    } else {
        done.push_back("Already registered: " + pluginPath + " in " + config.File());
    }
    XmlNode sets = Xml::EnsureChild(config.Root(), "ColumnsSets");
    const XmlNode existing = ColumnSetNamed(sets, kColumnSetName);
    if (existing == nullptr) {
        AddColumnSet(sets);
        done.push_back("Added the column set " + quotedSet);
    } else if (IsOurColumnSet(existing)) {
        done.push_back("The column set " + quotedSet + " is there already");
    } else {
        done.push_back("A column set " + quotedSet + " of your own is there already: left it as it is and added " +
                       "none (rename yours in Double Commander, then run this again to get Tarnwick's)");
    }
    if (const auto failed = Finish(config, registered || existing == nullptr, done)) {
        return *failed;
    }
    std::cout << "Start Double Commander, right-click a panel's column headers and choose " << quotedSet << ".\n";
    return kExitOk;
}

int DoubleCommanderUninstall(const GlobalOptions& options, const DoubleCommanderOptions& doubleCommander) {
    const fs::path source = fs::absolute(options.pluginPath).lexically_normal();
    const std::string folder = InstallFolder(source.parent_path().string());
    const std::string pluginPath = folder + "/" + kPluginFile;
    Configuration config(doubleCommander);
    if (config.Problem()) {
        return Failure(*config.Problem());
    }
    const std::string quotedSet = std::string("\"") + kColumnSetName + "\"";

    bool changed = false;
    std::vector<std::string> done;
    const XmlNode plugins = Xml::Child(Xml::Child(config.Root(), "Plugins"), "WdxPlugins");
    if (XmlNode plugin = OurPlugin(plugins, pluginPath)) {
        Xml::Remove(plugin);
        changed = true;
        done.push_back("Removed the registration of " + pluginPath + " from " + config.File());
    } else {
        done.push_back(pluginPath + " was not registered in " + config.File());
    }
    const auto others = OtherRegistrations(plugins, pluginPath);
    if (XmlNode set = ColumnSetNamed(Xml::Child(config.Root(), "ColumnsSets"), kColumnSetName)) {
        if (!IsOurColumnSet(set)) {
            done.push_back("Left the column set " + quotedSet + " as it is: it is not the one install adds");
        } else if (!others.empty()) {
            done.push_back("Kept the column set " + quotedSet + ": the Tarnwick registered at " + others.front() +
                           " shows it too");
        } else {
            Xml::Remove(set);
            changed = true;
            done.push_back("Removed the column set " + quotedSet);
        }
    }
    if (const auto failed = Finish(config, changed, done)) {
        return *failed;
    }
    for (const std::string& other : others) {
        std::cout << "Still registered: " << other << " (\"tarnwick --plugin " << other
                  << " doublecmd uninstall\" takes it out)\n";
    }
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

DoubleCommanderRegistration RegisteredPlugin(const std::string& configDir) {
    DoubleCommanderRegistration registration;
    registration.configFile = (fs::path(configDir) / "doublecmd.xml").string();
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(registration.configFile, missing))) {
        registration.state = DoubleCommanderRegistration::State::NoConfiguration;
        return registration;
    }
    // Read as install reads it, so that a pipe, another user's file or one
    // that install is changing meanwhile is met the same way; nothing is
    // replaced.
    const platform::FileEdit file(registration.configFile, kMaximumConfigurationBytes);
    if (!file.Ready()) {
        registration.state = DoubleCommanderRegistration::State::Unreadable;
        registration.error = file.Error();
        return registration;
    }
    const XmlDocument document(file.Content());
    if (!document.Loaded()) {
        registration.state = DoubleCommanderRegistration::State::Unreadable;
        registration.error = document.Error();
        return registration;
    }
    const XmlNode plugins = Xml::Child(Xml::Child(document.Root(), "Plugins"), "WdxPlugins");
    if (XmlNode plugin = FirstChild(plugins, "WdxPlugin", [](XmlNode candidate) {
            return Xml::Text(Xml::Child(candidate, "Name")) == kPluginName;
        })) {
        registration.pluginPath = Xml::Text(Xml::Child(plugin, "Path"));
    }
    return registration;
}

}  // namespace tarnwick::host
