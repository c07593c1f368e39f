// What a measurement of the performance table runs against: the plugin of
// this build loaded as a host loads it, the status cache program it talks
// to, and a client of the status pipe that asks the program directly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "host/plugin_library.h"
#include "platform/owned_handle.h"
#include "platform/trial_run.h"
#include "status/remote_cache_link.h"

namespace tarnwick::bench {

// The status cache program of this process's runtime folder: started here,
// or the one the plugin started, found through the credentials of its
// socket. Stopped when this object goes.
class CacheProgram {
public:
    CacheProgram() = default;
    ~CacheProgram();
    CacheProgram(const CacheProgram&) = delete;
    CacheProgram& operator=(const CacheProgram&) = delete;

    // Starts the program and waits until it accepts connections.
    bool Start(const std::vector<std::string>& options);
    // Takes over the program that serves the socket now.
    bool Adopt();

    // Processor time (user + system) the program has used so far.
    double CpuSeconds() const;
    // Peak and current resident memory in bytes (VmHWM, VmRSS).
    std::pair<double, double> Memory() const;

private:
    std::optional<platform::TrialRun> m_started;
    pid_t m_pid = -1;
};

// The plugin from the build, loaded and started as a host does, with
// settings in `privateFolder`. Its registry is named there before it loads,
// which is when the plugin reads where it is.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& privateFolder);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool Ready() const { return m_ready; }

    // One value as a host asks for it; true when the plugin had one.
    bool Value(std::u16string& name, int field);
    std::string Text(std::u16string name, int field);

private:
    tarnwick::host::PluginLibrary m_library;
    bool m_ready = false;
};

// A measurement's private folder, runtime folder and plugin.
struct Session {
    BenchFolder folder;
    CacheProgram program;
    std::optional<LoadedPlugin> plugin;

    // With `startProgram` the status cache program runs before the plugin is
    // loaded, with `programOptions`; otherwise the plugin starts it on its
    // first request.
    explicit Session(bool startProgram, const std::vector<std::string>& programOptions = {});
    bool Ready() const { return plugin && plugin->Ready(); }
};

// Asks every column in `fields` of every name, per item in that order, as a
// host fills its rows; counts the values the plugin did not have.
struct Pass {
    double seconds = 0;
    int missing = 0;
    std::vector<double> perValue;  // seconds, when asked for
};

Pass AskAll(LoadedPlugin& plugin, std::vector<std::u16string>& names, const std::vector<int>& fields,
            bool timeEachValue);

inline const std::vector<int> kAllFields = {0, 1, 2, 3, 4, 5};

// A client of the pipe `pipe` as the plugin is one of the status pipe:
// message mode, and the shared memory channel offered with its first request.
class PipeClient {
public:
    explicit PipeClient(const std::u16string& pipe = tarnwick::CRemoteCacheLink::StatusPipeName());
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    bool Connected() const { return m_handle.Valid(); }
    // Ends the connection, and so an echo that serves it alone.
    void HangUp() { m_handle.Close(); }

    bool Ask(std::span<const std::uint8_t> request);

private:
    platform::OwnedHandle m_handle{INVALID_HANDLE_VALUE};
};

}  // namespace tarnwick::bench
