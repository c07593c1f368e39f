/*
 * Examines one copy of the plugin and what it depends on, and reports each result as a Finding.
 * ChooseCopy settles which copy and settings file are meant; Examine then runs the checks in a
 * fixed order, trying the status cache program inside a temporary runtime folder, and
 * DoctorCommand prints the findings and derives the exit code. The checks return their failures as
 * text instead of stopping, so one run can show several problems. Later checks lean on earlier
 * ones: the trial needs a loaded plugin and a program that runs.
 */
#include "host/doctor.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include <svn_client.h>
#include <svn_version.h>

#include "host/doublecmd.h"
#include "host/plugin_host.h"
#include "platform/file_facts.h"
#include "platform/folder_watch_limit.h"
#include "platform/posix.h"
#include "platform/registry_file.h"
#include "platform/run_quietly.h"
#include "platform/trial_run.h"
#include "platform/utf.h"
#include "status/remote_cache_link.h"
#include "statuscache/status_service.h"

namespace tarnwick::host {
namespace {

namespace fs = std::filesystem;
using Level = Finding::Level;

constexpr const char* kStatusCacheProgram = "TSVNCache.exe";
// A program that has not said it serves by then will not.
constexpr auto kStartLimit = std::chrono::seconds(10);

Finding Ok(std::string text) { return {Level::Ok, std::move(text)}; }
Finding Advice(std::string text) { return {Level::Advice, std::move(text)}; }
Finding Problem(std::string text) { return {Level::Problem, std::move(text)}; }

std::string Octal(std::uint32_t permissions) {
    // Always with a leading zero, as chmod takes it.
    std::ostringstream out;
    out << '0' << std::oct << permissions;
    const std::string text = out.str();
    // Mode 0700 gives "0700", four characters, and stays; 01777 gives "01777", five characters,
    // and is shown as "1777".
    return text.size() > 4 && text[0] == '0' ? text.substr(1) : text;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Resolves links and dot parts as far as each path exists, so two spellings of one file
    // compare equal and ChooseCopy does not report them as different copies.
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// The copy of the plugin to check, the settings file its host hands it, and
// the line that says which copy it is and why.
struct CheckedCopy {
    std::string plugin;
    std::string settingsFile;
    Finding choice;
};

// The copy Double Commander loads unless --plugin names one: a check of
// another copy would say all is well while Double Commander's cells stay
// blank.
CheckedCopy ChooseCopy(const GlobalOptions& options, const DoctorOptions& doctor) {
    // The order of preference is the copy named with --plugin, then a registered absolute path,
    // then the default in options.pluginPath. That last case always carries advice or a problem
    // saying why the registration could not be used.
    const std::string configDir = doctor.configDir.empty() ? DoubleCommanderConfigDir() : doctor.configDir;
    const DoubleCommanderRegistration registration = RegisteredPlugin(configDir);
    const std::string where = " (" + registration.configFile + ")";
    if (options.pluginNamed) {
        // Naming a copy is fine in itself; it becomes advice only when another copy is registered,
        // since the findings then say nothing about the one Double Commander loads.
        if (!registration.pluginPath.empty() && !SameFile(registration.pluginPath, options.pluginPath)) {
            return {options.pluginPath, options.settingsFile,
                    Advice("checking " + options.pluginPath + ", named with --plugin; Double Commander loads " +
                           registration.pluginPath + where)};
        }
        return {options.pluginPath, options.settingsFile,
                Ok("checking " + options.pluginPath + ", named with --plugin")};
    }
    // A relative registration is not followed here but reported further down. For a registered
    // copy the settings file is the wdx.ini in the configuration folder, unless the command line
    // named one.
    if (!registration.pluginPath.empty() && fs::path(registration.pluginPath).is_absolute()) {
        return {registration.pluginPath, options.settingsNamed ? options.settingsFile : configDir + "/wdx.ini",
                Ok("checking " + registration.pluginPath + ", the plugin Double Commander loads" + where)};
    }
    const std::string instead = "; checking " + options.pluginPath + ", the plugin beside tarnwick";
    switch (registration.state) {
    case DoubleCommanderRegistration::State::NoConfiguration:
        return {options.pluginPath, options.settingsFile,
                Advice("Double Commander has no configuration in " + configDir +
                       " yet: start it once, close it and run 'tarnwick doublecmd install' (--config-dir names "
                       "another folder)" +
                       instead)};
    case DoubleCommanderRegistration::State::Unreadable:
        return {options.pluginPath, options.settingsFile,
                Problem("cannot read " + registration.configFile + ": " + registration.error + instead)};
    case DoubleCommanderRegistration::State::Read: break;
    }
    // An absolute path has already returned above, so a path that reaches this point is a relative
    // one.
    if (!registration.pluginPath.empty()) {
        return {options.pluginPath, options.settingsFile,
                Advice("Double Commander registers the plugin as " + registration.pluginPath + where +
                       ", not a full path: name that file with --plugin" + instead)};
    }
    return {options.pluginPath, options.settingsFile,
            Problem("Double Commander has no plugin named Tarnwick registered" + where +
                    ", so it shows no Subversion columns: run 'tarnwick doublecmd install'" + instead)};
}

// Loading is not enough to pass: a library that loads but lacks expected functions is a problem
// too, and every missing name is listed, as in "A, B".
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

// Whether the status cache program can be tried, and the line about it.
struct ProgramCheck {
    // When false, CheckStatusCacheAnswers does not try to start the program and points to this
    // finding instead.
    bool runs;
    Finding finding;
};

// Goes from missing to not executable to not running, and stops at the first that applies, so that
// the advice fits the actual cause.
ProgramCheck CheckStatusCacheProgram(const std::string& program) {
    std::error_code error;
    // This overload returns false on an error instead of throwing, so a path that cannot be looked
    // up is reported as missing.
    if (!fs::exists(program, error)) {
        return {false, Problem(std::string(kStatusCacheProgram) + " is missing beside the plugin (" + program +
                               "): all six cells stay blank. Copy it beside the plugin or run 'tarnwick doublecmd "
                               "install'")};
    }
    if (!platform::MayAccess(program, {.execute = true})) {
        return {false, Problem(program + " is not executable: chmod +x " + program)};
    }
    // A real start finds what the file checks cannot, such as a shared library that does not load.
    // Any result other than exit code 0 counts as a failure.
    const auto exitCode = platform::RunQuietly(program, {"--version"});
    if (exitCode != 0) {
        return {false, Problem(program + " does not run (try it: " + program +
                               " --version; a missing Subversion or APR library shows there)")};
    }
    return {true, Ok(program + " is beside the plugin and runs")};
}

// What to do about a runtime folder that cannot serve. The folders Tarnwick
// picks by itself are its own to mend; one the variable names may be anything
// (/tmp, the home folder), so the safe change is the variable's.
std::string Remedy(const std::string& ownFolderRemedy) {
    return platform::PrivateFolderChosen() ? std::string("set ") + platform::kPrivateFolderVariable +
                                                 " to a folder of yours that only you can use (mode 0700), or unset it"
                                           : ownFolderRemedy;
}

Finding CheckRuntimeFolder() {
    // Added to the messages so that the user sees when the folder comes from the environment
    // variable. It is empty when Tarnwick picked the folder itself.
    const std::string named =
        platform::PrivateFolderChosen() ? std::string(" (named by ") + platform::kPrivateFolderVariable + ")" : "";
    const std::string folder = platform::PrivateFolder();
    // A non-empty answer is the folder in use, and only access to it remains to be checked. An
    // empty one means that none was accepted, and the candidates below are searched for the
    // reason.
    if (!folder.empty()) {
        const auto facts = platform::ReadFileFacts(folder, platform::Links::Follow);
        const std::string mode = facts ? Octal(facts->permissions) : std::string("unknown");
        // On a folder, execute is the right to reach the entries inside it, so write permission
        // alone would not let the program create anything there.
        if (!platform::MayAccess(folder, {.read = true, .write = true, .execute = true})) {
            return Problem("runtime folder " + folder + named + " is not writable for you (mode " + mode +
                           "), so the status cache program cannot serve there: " + Remedy("chmod 700 " + folder));
        }
        return Ok("runtime folder " + folder + named + " is yours, mode " + mode);
    }
    // The first folder that exists and is refused is the one to explain.
    const std::vector<std::string> candidates = platform::PrivateFolderCandidates();
    for (const std::string& candidate : candidates) {
        const platform::PrivateFolderFault fault = platform::JudgePrivateFolder(candidate);
        const auto facts = platform::ReadFileFacts(candidate, platform::Links::Keep);
        // Candidates without a fault, or for which no facts can be read, such as one that does not
        // exist, have nothing to explain.
        if (fault == platform::PrivateFolderFault::None || !facts) {
            continue;
        }
        const std::string refused = "runtime folder " + candidate + named;
        // The cases that return name a fault with its own remedy. Unreadable only leaves the
        // switch, so the search goes on with the next candidate; None was already skipped above.
        switch (fault) {
        case platform::PrivateFolderFault::NotAFolder:
            return Problem(refused + " is not a folder: " + Remedy("remove it"));
        case platform::PrivateFolderFault::NotOurs:
            return Problem(refused + " belongs to user " + std::to_string(facts->owner) +
                           ", not to you: " + Remedy("remove it (as its owner or root)"));
        case platform::PrivateFolderFault::OpenToOthers:
            return Problem(refused + " is open to others (mode " + Octal(facts->permissions) +
                           "): " + Remedy("chmod 700 " + candidate));
        case platform::PrivateFolderFault::None:
        case platform::PrivateFolderFault::Unreadable: break;
        }
    }
    // Reached when no candidate gave a specific reason. The message names the first candidate, so
    // the list must hold at least one.
    return Problem("no runtime folder can be made (" + candidates.front() + named +
                   "): " + Remedy("check that its parent exists and is writable"));
}

// Compares exactly, including letter case, as the caller asks for a fixed column name and not for
// something a user typed.
std::optional<Field> FieldNamed(const std::vector<Field>& fields, const std::string& name) {
    for (const Field& field : fields) {
        if (field.name == name) {
            return field;
        }
    }
    return std::nullopt;
}

// The last line the program wrote, which says why it stopped.
std::string LastLine(std::string output) {
    // Trailing line breaks go first, or the last line would be empty: "a\nb\n\n" gives "b". Output
    // without a line break is returned whole, and empty output stays empty, which the caller
    // reports as "it says nothing".
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    const auto lineBreak = output.rfind('\n');
    return lineBreak == std::string::npos ? output : output.substr(lineBreak + 1);
}

// Starts the copy's program in the trial's runtime folder, where nobody else
// looks for it, asks the plugin through it and ends it again: the program
// the user's file manager talks to is neither started nor replaced.
Finding CheckStatusCacheAnswers(PluginHost& plugin, const ProgramCheck& programCheck, const std::string& program,
                                const std::string& settingsFile, const std::string& folder) {
    // The steps build on each other: the column must exist, the program must have passed its
    // check, start and announce that it serves, and only then is the plugin asked. Each failure
    // returns its own message, so the finding names the first link that broke.
    const std::string pipe = platform::Utf8(CRemoteCacheLink::StatusPipeName());
    const auto field = FieldNamed(plugin.Fields(), "SVN Text Status");
    if (!field) {
        return Problem("the plugin has no \"SVN Text Status\" column: it is not Tarnwick");
    }
    if (!programCheck.runs) {
        return Problem("the status cache program cannot be tried on pipe " + pipe + ": see " + kStatusCacheProgram +
                       " above");
    }
    // This object has to stay alive until the plugin has been asked, as the program it started is
    // the one that must answer.
    platform::TrialRun run(program, {"--foreground"});
    if (!run.Started()) {
        return Problem("the status cache program " + program + " cannot be started");
    }
    // Waits up to kStartLimit for the text " serving " in the program's output. If it does not
    // come, the last line of that output is quoted as the likely reason.
    if (!run.AwaitOutput(" serving ", kStartLimit)) {
        const std::string said = LastLine(run.Output());
        return Problem("the status cache program " + program + " does not serve pipe " + pipe +
                       (said.empty() ? std::string(": it says nothing") : ": it says \"" + said + "\""));
    }
    // Start comes only after the program has announced itself, so a blank value cannot be blamed
    // on asking too early.
    plugin.Start(settingsFile);
    // Only a text value counts as an answer. Which status it names does not matter, so the
    // plugin's folder need not be in any particular state.
    if (!std::holds_alternative<std::string>(plugin.Value(folder, *field))) {
        return Problem("the status cache program " + program + " serves pipe " + pipe +
                       " but gives the plugin no answer: all six cells stay blank");
    }
    return Ok("the status cache program answers on pipe " + pipe);
}

Finding CheckSubversion() {
    // Asks the library loaded at run time, which can differ from the headers used to build. The
    // tag is appended without a space, as Subversion's tags bring their own separator.
    const svn_version_t* version = svn_client_version();
    return Ok("Subversion library " + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
              std::to_string(version->patch) + version->tag);
}

Finding CheckRegistryFile() {
    const std::string file = platform::RegistryFilePath();
    std::error_code error;
    // Looks at the link itself, so a dangling link is not taken for an absent file but goes on to
    // the error check below.
    if (file.empty() || !fs::exists(fs::symlink_status(file, error))) {
        return Ok("no registry file (" + file + "): the TortoiseSVN settings keep their defaults");
    }
    if (const auto failure = platform::FirstRegistryFileError()) {
        if (failure->line == 0) {
            return Problem("registry file " + file + " " + failure->reason +
                           ": the TortoiseSVN settings keep their defaults. Replace it with a text file");
        }
        return Problem("registry file " + file + ":" + std::to_string(failure->line) + ": " + failure->reason +
                       "; that line is ignored: correct it");
    }
    return Ok("registry file " + file + " reads without errors");
}

Finding CheckSettingsFile(const std::string& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        fs::path folder = fs::path(file).parent_path();
        // Climbs to the nearest folder that exists, as StartPlugin creates the missing ones below
        // it. With only "/home/u" present, "/home/u/.config/x/wdx.ini" is judged by whether
        // "/home/u" is writable. The comparison with parent_path stops the climb at the root,
        // which is its own parent.
        while (!folder.empty() && !fs::exists(folder, error) && folder != folder.parent_path()) {
            folder = folder.parent_path();
        }
        if (!platform::MayAccess(folder, {.write = true})) {
            return Problem("settings file " + file + " cannot be made: " + folder.string() + " is not writable");
        }
        return Ok("settings file " + file + " does not exist yet; it is made with the default words at first use");
    }
    // Write access is required as well as read access, since the plugin also writes its default
    // words into this file.
    if (!platform::MayAccess(file, {.read = true, .write = true})) {
        return Problem("settings file " + file + " is not readable and writable: chmod u+rw " + file);
    }
    return Ok("settings file " + file + " is readable and writable");
}

Finding CheckWatchLimit() {
    // Taken from the service's own default options, so this check follows when that default
    // changes.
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

std::vector<Finding> Examine(const GlobalOptions& options, const DoctorOptions& doctor) {
    const CheckedCopy copy = ChooseCopy(options, doctor);
    // The user's own runtime folder, before the trial's takes its place.
    const Finding runtimeFolder = CheckRuntimeFolder();
    const std::string folder = fs::path(copy.plugin).parent_path().string();
    // The program is looked for beside the plugin being checked, so each copy is tried with its
    // own program.
    const std::string program = folder + "/" + kStatusCacheProgram;

    std::vector<Finding> findings{copy.choice};
    {
        // Made before the plugin is loaded and gone after it is, as the
        // environment it changes belongs to every thread.
        const platform::TrialRuntimeFolder trial;
        // Saved at once, because the calls that follow may overwrite errno before the message is
        // built. It is used only when the trial folder has no path.
        const int trialError = errno;
        // Declared after the trial folder and therefore destroyed before it; swapping the two
        // would restore the environment while the plugin is still loaded.
        PluginHost plugin(copy.plugin);
        findings.push_back(CheckPlugin(copy.plugin, plugin));
        const ProgramCheck programCheck = CheckStatusCacheProgram(program);
        findings.push_back(programCheck.finding);
        findings.push_back(runtimeFolder);
        if (trial.Path().empty()) {
            // Without a trial folder the program is not started at all, as it would then serve in
            // the user's own runtime folder. A plugin that does not load skips the trial silently,
            // since CheckPlugin has already reported it.
            findings.push_back(Problem("cannot make a folder to try the status cache program in: " +
                                       std::string(std::strerror(trialError))));
        } else if (plugin.Loaded()) {
            // The plugin writes its default words into the settings file it
            // is handed; the user's stays as it is.
            findings.push_back(
                CheckStatusCacheAnswers(plugin, programCheck, program, trial.Path() + "/wdx.ini", folder));
        }
    }
    findings.push_back(CheckSubversion());
    findings.push_back(CheckRegistryFile());
    // Checks the user's real settings file, and only its access rights; the trial above used a
    // file of its own.
    findings.push_back(CheckSettingsFile(copy.settingsFile));
    findings.push_back(CheckWatchLimit());
    return findings;
}

int DoctorCommand(const GlobalOptions& options, const DoctorOptions& doctor) {
    bool failed = false;
    // Examine finishes all checks before the first line is printed, so nothing appears while the
    // trial is running.
    for (const Finding& finding : Examine(options, doctor)) {
        // The labels are padded to eight characters each, which lines up the texts behind them.
        const char* label = finding.level == Level::Ok       ? "ok      "
                            : finding.level == Level::Advice ? "advice  "
                                                             : "PROBLEM ";
        std::cout << label << finding.text << '\n';
        // One problem is enough to fail the run, and later findings cannot clear it. Advice leaves
        // the exit code at success.
        failed = failed || finding.level == Level::Problem;
    }
    return failed ? kExitFailure : kExitOk;
}

}  // namespace tarnwick::host
