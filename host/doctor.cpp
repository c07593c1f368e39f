#include "host/doctor.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include <svn_client.h>
#include <svn_version.h>

#include "host/plugin_host.h"
#include "platform/file_facts.h"
#include "platform/folder_watch_limit.h"
#include "platform/posix.h"
#include "platform/registry_file.h"
#include "platform/run_quietly.h"
#include "platform/user_account.h"
#include "platform/utf.h"
#include "status/remote_cache_link.h"
#include "statuscache/status_service.h"

namespace tarnwick::host {
namespace {

namespace fs = std::filesystem;
using Level = Finding::Level;

constexpr const char* kStatusCacheProgram = "TSVNCache.exe";

Finding Ok(std::string text) { return {Level::Ok, std::move(text)}; }
Finding Advice(std::string text) { return {Level::Advice, std::move(text)}; }
Finding Problem(std::string text) { return {Level::Problem, std::move(text)}; }

std::string Octal(std::uint32_t permissions) {
    // Always with a leading zero, as chmod takes it.
    std::ostringstream out;
    out << '0' << std::oct << permissions;
    const std::string text = out.str();
    return text.size() > 4 && text[0] == '0' ? text.substr(1) : text;
}

Finding CheckPlugin(const std::string& pluginPath, const PluginHost& plugin) {
    if (!plugin.Loaded()) {
        return Problem("plugin " + pluginPath + " does not load: " + plugin.Error() +
                       ". Install it with 'tarnwick doublecmd install' or name it with --plugin");
    }
    const auto missing = plugin.MissingExports();
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) {
            names += (names.empty() ? "" : ", ") + name;
        }
        return Problem("plugin " + pluginPath + " lacks " + names +
                       ": it is not a complete Tarnwick build; reinstall it");
    }
    return Ok("plugin " + pluginPath + " loads and exports its seven functions");
}

Finding CheckStatusCacheProgram(const std::string& program) {
    std::error_code error;
    if (!fs::exists(program, error)) {
        return Problem(std::string(kStatusCacheProgram) + " is missing beside the plugin (" + program +
                       "): the status, property status and revision cells stay blank. Copy it beside the plugin "
                       "or run 'tarnwick doublecmd install'");
    }
    if (!platform::MayAccess(program, {.execute = true})) {
        return Problem(program + " is not executable: chmod +x " + program);
    }
    const auto exitCode = platform::RunQuietly(program, {"--version"});
    if (exitCode != 0) {
        return Problem(program + " does not run (try it: " + program +
                       " --version; a missing Subversion or APR library shows there)");
    }
    return Ok(program + " is beside the plugin and runs");
}

Finding CheckRuntimeFolder() {
    const std::string folder = platform::PrivateFolder();
    if (!folder.empty()) {
        return Ok("runtime folder " + folder + " is yours, mode 0700");
    }
    // The first folder that exists and is refused is the one to explain.
    const std::vector<std::string> candidates = platform::PrivateFolderCandidates();
    for (const std::string& candidate : candidates) {
        const auto facts = platform::ReadFileFacts(candidate, platform::Links::Keep);
        if (!facts) {
            continue;
        }
        if (!facts->folder) {
            return Problem("runtime folder " + candidate + " is not a folder: remove it");
        }
        if (facts->owner != platform::UserId()) {
            return Problem("runtime folder " + candidate + " belongs to user " + std::to_string(facts->owner) +
                           ", not to you: remove it (as its owner or root)");
        }
        if ((facts->permissions & 077) != 0) {
            return Problem("runtime folder " + candidate + " is open to others (mode " + Octal(facts->permissions) +
                           "): chmod 700 " + candidate);
        }
    }
    return Problem("no runtime folder can be made (" + candidates.front() +
                   "): check that its parent exists and is writable");
}

std::optional<Field> FieldNamed(const std::vector<Field>& fields, const std::string& name) {
    for (const Field& field : fields) {
        if (field.name == name) {
            return field;
        }
    }
    return std::nullopt;
}

Finding CheckStatusCacheAnswers(PluginHost& plugin, const std::string& settingsFile, const std::string& folder) {
    const std::string pipe = platform::Utf8(CRemoteCacheLink::StatusPipeName());
    const auto field = FieldNamed(plugin.Fields(), "SVN Text Status");
    if (!field) {
        return Problem("the plugin has no \"SVN Text Status\" column: it is not Tarnwick");
    }
    // The text status comes from the status cache program only; the plugin
    // starts it when its pipe is absent.
    plugin.Start(settingsFile);
    if (!std::holds_alternative<std::string>(plugin.Value(folder, *field))) {
        const std::string socket = platform::PipeSocketPath(CRemoteCacheLink::StatusPipeName());
        return Problem("the status cache program does not answer on pipe " + pipe +
                       (socket.empty() ? std::string() : " (socket " + socket + ")") + ": run " + folder + "/" +
                       kStatusCacheProgram + " --foreground to see why");
    }
    return Ok("the status cache program answers on pipe " + pipe);
}

Finding CheckSubversion() {
    const svn_version_t* version = svn_client_version();
    return Ok("Subversion library " + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
              std::to_string(version->patch) + version->tag);
}

Finding CheckRegistryFile() {
    const std::string file = platform::RegistryFilePath();
    std::error_code error;
    if (file.empty() || !fs::exists(file, error)) {
        return Ok("no registry file (" + file + "): the TortoiseSVN settings keep their defaults");
    }
    if (const auto failure = platform::FirstRegistryFileError()) {
        return Problem("registry file " + file + ":" + std::to_string(failure->line) + ": " + failure->reason +
                       "; that line is ignored: correct it");
    }
    return Ok("registry file " + file + " reads without errors");
}

Finding CheckSettingsFile(const std::string& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        fs::path folder = fs::path(file).parent_path();
        while (!folder.empty() && !fs::exists(folder, error) && folder != folder.parent_path()) {
            folder = folder.parent_path();
        }
        if (!platform::MayAccess(folder, {.write = true})) {
            return Problem("settings file " + file + " cannot be made: " + folder.string() + " is not writable");
        }
        return Ok("settings file " + file + " does not exist yet; it is made with the default words at first use");
    }
    if (!platform::MayAccess(file, {.read = true, .write = true})) {
        return Problem("settings file " + file + " is not readable and writable: chmod u+rw " + file);
    }
    return Ok("settings file " + file + " is readable and writable");
}

Finding CheckWatchLimit() {
    const std::size_t wanted = statuscache::ServiceOptions{}.maxWatches;
    const auto readLimit = platform::FolderWatchLimit();
    if (!readLimit) {
        return Advice("the inotify watch limit cannot be read: changes may show late");
    }
    const std::size_t limit = *readLimit;
    // The file manager and other programs of the user watch folders too.
    if (limit < 2 * wanted) {
        return Advice("inotify allows " + std::to_string(limit) +
                      " watches per user, the status cache program "
                      "alone may use " +
                      std::to_string(wanted) +
                      ": changes in large working copies may show "
                      "late. Raise it: sudo sysctl fs.inotify.max_user_watches=65536");
    }
    return Ok("inotify allows " + std::to_string(limit) + " watches per user (the status cache program uses up to " +
              std::to_string(wanted) + ")");
}

}  // namespace

std::vector<Finding> Examine(const GlobalOptions& options) {
    std::vector<Finding> findings;
    PluginHost plugin(options.pluginPath);
    findings.push_back(CheckPlugin(options.pluginPath, plugin));
    const std::string folder = fs::path(options.pluginPath).parent_path().string();
    findings.push_back(CheckStatusCacheProgram(folder + "/" + kStatusCacheProgram));
    findings.push_back(CheckRuntimeFolder());
    if (plugin.Loaded()) {
        findings.push_back(CheckStatusCacheAnswers(plugin, options.settingsFile, folder));
    }
    findings.push_back(CheckSubversion());
    findings.push_back(CheckRegistryFile());
    findings.push_back(CheckSettingsFile(options.settingsFile));
    findings.push_back(CheckWatchLimit());
    return findings;
}

int DoctorCommand(const GlobalOptions& options) {
    bool failed = false;
    for (const Finding& finding : Examine(options)) {
        const char* label = finding.level == Level::Ok       ? "ok      "
                            : finding.level == Level::Advice ? "advice  "
                                                             : "PROBLEM ";
        std::cout << label << finding.text << '\n';
        failed = failed || finding.level == Level::Problem;
    }
    return failed ? kExitFailure : kExitOk;
}

}  // namespace tarnwick::host
