// Trying a program out without touching what the user runs: a runtime
// folder of the trial's own, and the program run for as long as the trial
// lasts, with what it says kept for the one who tries it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// A fresh folder of this user alone (mode 0700, in the system's folder for
// temporary files) that is the runtime folder of this process and of the
// programs it starts while this lives ($TARNWICK_RUNTIME_DIR names it).
// Afterwards the variable is as it was and the folder is gone with all in
// it, so whatever listened there stops serving. The environment belongs to
// the whole process: make this before any thread that looks up the runtime
// folder starts, and let it go after they ended.
class TrialRuntimeFolder {
public:
    TrialRuntimeFolder();
    ~TrialRuntimeFolder();
    TrialRuntimeFolder(const TrialRuntimeFolder&) = delete;
    TrialRuntimeFolder& operator=(const TrialRuntimeFolder&) = delete;

    // Empty when the folder could not be made (errno says why); the runtime
    // folder is then left as it was.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::optional<std::string> m_previous;
};

// A program (a path, not looked up in PATH) started with this process's
// environment, its standard output thrown away and its standard error kept.
// It is asked to end (SIGTERM) when this ends, and made to end (SIGKILL)
// when it has not within two seconds; either way it is waited for.
class TrialRun {
public:
    TrialRun(const std::string& program, const std::vector<std::string>& arguments);
    ~TrialRun();
    TrialRun(const TrialRun&) = delete;
    TrialRun& operator=(const TrialRun&) = delete;

    bool Started() const { return m_process > 0; }
    pid_t ProcessId() const { return m_process; }

    // Waits until the program has written `text` to its standard error, has
    // closed it (ended, mostly) or `limit` has passed; true when it wrote it.
    bool AwaitOutput(std::string_view text, std::chrono::milliseconds limit);
    // What it wrote to its standard error so far.
    const std::string& Output() const { return m_output; }

private:
    pid_t m_process = -1;
    UniqueFd m_errors;
    std::string m_output;
};

}  // namespace platform
