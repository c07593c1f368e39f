// The performance table: every speed and memory goal of the plugin and the
// status cache program measured in one run, each next to the floor it is
// judged against (measured in the same run, on the same machine), printed as
// one Markdown table on standard output. Progress goes to standard error.
//
// Each measurement runs in a process of its own with a private runtime
// folder, so a cold plugin is really cold, a status cache program is only
// running when the measurement starts one, and heap figures are not blurred
// by earlier measurements. The working copies are made once and kept in the
// user's cache folder.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <optional>
#include <signal.h>
#include <span>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "host/plugin_library.h"
#include "platform/local_socket.h"
#include "platform/message_channel.h"
#include "platform/posix.h"
#include "platform/trial_run.h"
#include "platform/utf.h"
#include "plugin/content_plugin.h"
#include "protocol/messages.h"
#include "status/remote_cache_link.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarnwick::bench::BenchFolder;
using tarnwick::bench::RunTool;

constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 10'000;
// The listed folder also holds subfolders, as a real one does: 10 050 items.
constexpr int kSubfolders = 50;
constexpr int kFields = 6;
constexpr int kFirstScreenItems = 50;
constexpr int kTextStatusField = 4;
constexpr int kAuthorField = 0;
// Short measurements are taken this many times; the table shows the median.
constexpr int kRuns = 3;
// As many messages as the listing of the 10 050-item folder asks.
constexpr int kBareMessages = 60'300;
constexpr int kWarmPasses = 3;
// Processes that keep a processor busy each, beside the measurements of a
// busy machine: as many as the 2-core machine the targets were set on has.
constexpr int kBusyProcesses = 2;
constexpr int kBusyRuns = 5;

constexpr const char* kAuthor = "bench";
constexpr double kMiB = 1024.0 * 1024.0;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Processor time (user + system) of this process, or of its reaped children.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Progress(const std::string& text) { std::fprintf(stderr, "performance_table: %s\n", text.c_str()); }

// ---------------------------------------------------------------------------
// The working copy: ten folders of 10 000 committed files; the first also
// holds 50 subfolders. Made with svnadmin and svn once, then reused.

class BenchWorkingCopy {
public:
    BenchWorkingCopy() {
        const char* chosen = std::getenv("TARNWICK_BENCH_CACHE");
        const char* xdg = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        const std::string cache = chosen != nullptr && *chosen != '\0' ? chosen
                                  : xdg != nullptr && *xdg == '/'
                                      ? std::string(xdg) + "/tarnwick-bench"
                                      : std::string(home != nullptr ? home : "/tmp") + "/.cache/tarnwick-bench";
        m_root = cache + "/wc-" + std::to_string(kFolders) + "x" + std::to_string(kFilesPerFolder) + "-v1";
    }

    // True when the working copy is there, made now or by an earlier run.
    bool Prepare() const {
        if (fs::exists(m_root + "/ready")) {
            return true;
        }
        Progress("making the working copies in " + m_root + " (first run only; this takes a few minutes)");
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        // Only the first folder is imported; the others are copies made in
        // the repository, which costs nothing there and lets the checkout
        // share one set of pristine texts.
        const std::string tree = m_root + "/tree";
        const std::string first = tree + "/" + FolderName(0);
        fs::create_directories(first);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            std::ofstream(first + "/" + Numbered("file", file, 5) + ".txt") << "line " << file << "\n";
        }
        const std::string url = "file://" + m_root + "/repo";
        bool made = RunTool("svnadmin", {"create", m_root + "/repo"}) && Svn({"import", "-m", "bench tree", tree, url});
        for (int folder = 1; made && folder < kFolders; ++folder) {
            made = Svn({"copy", "-m", "copy", url + "/" + FolderName(0), url + "/" + FolderName(folder)});
        }
        std::vector<std::string> mkdir{"mkdir", "-m", "subfolders"};
        for (int sub = 0; sub < kSubfolders; ++sub) {
            mkdir.push_back(url + "/" + FolderName(0) + "/" + Numbered("sub", sub, 2));
        }
        made = made && Svn(mkdir) && Svn({"checkout", url, m_root + "/wc"});
        fs::remove_all(tree, ignored);
        if (made) {
            std::ofstream(m_root + "/ready") << "complete\n";
        }
        return made;
    }

    std::string Root() const { return m_root + "/wc"; }
    std::string Folder(int index) const { return Root() + "/" + FolderName(index); }

private:
    static bool Svn(std::vector<std::string> arguments) {
        std::vector<std::string> options{"--quiet", "--non-interactive", "--username", kAuthor};
        options.insert(options.end(), arguments.begin(), arguments.end());
        return RunTool("svn", options);
    }
    static std::string Numbered(const char* prefix, int number, int width) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%0*d", prefix, width, number);
        return name;
    }
    static std::string FolderName(int index) { return Numbered("d", index, 1); }

    std::string m_root;
};

// The items of a folder in the order a file manager shows them: folders
// first, then files, each sorted by name; their names as a host on this
// system passes them.
std::vector<std::u16string> ItemsInHostOrder(const std::string& folder) {
    std::vector<std::string> folders, files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        (entry.is_directory() ? folders : files).push_back(entry.path().string());
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    folders.insert(folders.end(), files.begin(), files.end());
    std::vector<std::u16string> names;
    for (const std::string& path : folders) {
        names.push_back(platform::Utf16(path));
    }
    return names;
}

// Seconds for one `svn status -v --depth immediates` of the folder.
double SvnStatusWalk(const std::string& folder) {
    const auto start = Clock::now();
    const bool ok = RunTool("svn", {"status", "-v", "--depth", "immediates", folder});
    return ok ? Seconds(Clock::now() - start) : std::nan("");
}

// ---------------------------------------------------------------------------
// Processes.

// Runs `measure` in a child process and returns what it recorded. The child
// inherits nothing it could share with later measurements.
using Results = std::map<std::string, double>;

Results Isolated(const std::function<void(Results&)>& measure) {
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Results results;
        measure(results);
        std::ostringstream text;
        text.precision(17);
        for (const auto& [name, value] : results) {
            text << name << ' ' << value << '\n';
        }
        const std::string bytes = text.str();
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = write(channel[1], bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        std::fflush(nullptr);
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    Results results;
    std::istringstream lines(text);
    std::string name;
    double value;
    while (lines >> name >> value) {
        results[name] = value;
    }
    return results;
}

// The median and 99th percentile of non-empty samples.
void Percentiles(std::vector<double>& samples, Results& results) {
    std::sort(samples.begin(), samples.end());
    results["p50"] = samples[samples.size() / 2];
    results["p99"] = samples[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(samples.size()))) - 1];
}

// The status cache program of this process's runtime folder: started here,
// or the one the plugin started, found through the credentials of its
// socket. Stopped when this object goes.
class CacheProgram {
public:
    CacheProgram() = default;
    ~CacheProgram() {
        // One started here ends with m_started. Started by the plugin, the
        // program is not this process's child: it is only watched until gone.
        if (m_started || m_pid <= 0 || kill(m_pid, SIGTERM) != 0) {
            return;
        }
        for (int wait = 0; wait < 500 && kill(m_pid, 0) == 0; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    CacheProgram(const CacheProgram&) = delete;
    CacheProgram& operator=(const CacheProgram&) = delete;

    static std::string SocketPath() { return platform::PipeSocketPath(tarnwick::CRemoteCacheLink::StatusPipeName()); }

    // Starts the program and waits until it accepts connections.
    bool Start(const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"--idle-exit", "300"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        m_pid = m_started.emplace(std::string(TARNWICK_BIN_DIR) + "/TSVNCache.exe", arguments).ProcessId();
        for (int attempt = 0; m_pid > 0 && attempt < 500; ++attempt) {
            if (PeerOfSocket() == m_pid) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Takes over the program that serves the socket now.
    bool Adopt() {
        m_pid = PeerOfSocket();
        return m_pid > 0;
    }

    // Processor time (user + system) the program has used so far.
    double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // Fields after the parenthesised name: state is the 3rd field, utime the 14th.
        std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 1)));
        std::string field;
        double user = 0, system = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14) {
                user = std::atof(field.c_str());
            } else if (index == 15) {
                system = std::atof(field.c_str());
            }
        }
        return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // Peak and current resident memory in bytes (VmHWM, VmRSS).
    std::pair<double, double> Memory() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        double peak = 0, current = 0;
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string key;
            double kib = 0;
            fields >> key >> kib;
            if (key == "VmHWM:") {
                peak = kib * 1024;
            } else if (key == "VmRSS:") {
                current = kib * 1024;
            }
        }
        return {peak, current};
    }

private:
    static pid_t PeerOfSocket() {
        const auto address = platform::LocalSocketAddress::Of(SocketPath());
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        pid_t peer = -1;
        if (fd >= 0 && address && connect(fd, address->Get(), address->Size()) == 0) {
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
                peer = credentials.pid;
            }
        }
        if (fd >= 0) {
            close(fd);
        }
        return peer;
    }

    std::optional<platform::TrialRun> m_started;
    pid_t m_pid = -1;
};

// The plugin from the build, loaded and started as a host does, with
// settings in `privateFolder`. Its registry is named there before it loads,
// which is when the plugin reads where it is.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& privateFolder) : m_library(Library(privateFolder)) {
        if (!m_library.Loaded()) {
            Progress("cannot load the plugin: " + m_library.Error());
            return;
        }
        m_ready = m_library.GetValueW != nullptr && m_library.PluginUnloading != nullptr &&
                  m_library.Start(privateFolder + "/wdx.ini");
    }
    ~LoadedPlugin() {
        if (m_ready) {
            m_library.PluginUnloading();
        }
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool Ready() const { return m_ready; }

    // One value as a host asks for it; true when the plugin had one.
    bool Value(std::u16string& name, int field) {
        char value[2049];
        const int result = m_library.GetValueW(name.data(), field, 0, value, sizeof value, 0);
        return result == ft_string || result == ft_numeric_32;
    }

    std::string Text(std::u16string name, int field) {
        char value[2049] = {};
        return m_library.GetValueW(name.data(), field, 0, value, sizeof value, 0) == ft_string ? std::string(value)
                                                                                               : std::string();
    }

private:
    static std::string Library(const std::string& privateFolder) {
        setenv("TARNWICK_REGISTRY", (privateFolder + "/no-registry.reg").c_str(), 1);
        return TARNWICK_BIN_DIR "/Tarnwick.wdx64";
    }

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
    explicit Session(bool startProgram, const std::vector<std::string>& programOptions = {}) {
        if (startProgram && !program.Start(programOptions)) {
            Progress("the status cache program did not start");
            return;
        }
        plugin.emplace(folder.Path());
    }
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
            bool timeEachValue) {
    Pass pass;
    if (timeEachValue) {
        pass.perValue.reserve(names.size() * fields.size());
    }
    const auto start = Clock::now();
    for (std::u16string& name : names) {
        for (const int field : fields) {
            if (timeEachValue) {
                const auto before = Clock::now();
                pass.missing += plugin.Value(name, field) ? 0 : 1;
                pass.perValue.push_back(Seconds(Clock::now() - before));
            } else {
                pass.missing += plugin.Value(name, field) ? 0 : 1;
            }
        }
    }
    pass.seconds = Seconds(Clock::now() - start);
    return pass;
}

const std::vector<int> kAllFields = {0, 1, 2, 3, 4, 5};

// Processes that each keep a processor busy, as other programs of the user
// do on a busy machine; forked from this process, so they are in its session
// and scheduling group as programs started from the same shell are. They
// end with this object.
class BusyProcesses {
public:
    explicit BusyProcesses(int count) {
        std::fflush(nullptr);
        for (int process = 0; process < count; ++process) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Holds none of the measurement's connections open.
                close_range(3, ~0U, 0);
                volatile unsigned counter = 0;
                for (;;) {
                    counter = counter + 1;
                }
            }
            if (pid > 0) {
                m_pids.push_back(pid);
            }
        }
    }
    ~BusyProcesses() {
        for (const pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// The load average over the last minute.
double LoadAverage() {
    double load = std::nan("");
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// ---------------------------------------------------------------------------
// The measurements.

// Times `messages` round trips of 524-byte requests and 16-byte replies,
// each on its own as each value of a listing is, made by `trip` (false: it
// failed) against the echo process `echo`, which ends when the client goes
// (`hangUp`). The processor time counts both ends: this process and the
// reaped echo process.
template <class Trip, class HangUp>
void TimeTrips(int messages, pid_t echo, Trip trip, HangUp hangUp, Results& results) {
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    std::vector<double> trips;
    trips.reserve(static_cast<std::size_t>(messages));
    const auto start = Clock::now();
    while (trips.size() < static_cast<std::size_t>(messages)) {
        const auto before = Clock::now();
        if (!trip()) {
            break;
        }
        trips.push_back(Seconds(Clock::now() - before));
    }
    if (trips.size() == static_cast<std::size_t>(messages)) {
        results["seconds"] = Seconds(Clock::now() - start);
        Percentiles(trips, results);
    }
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    hangUp();
    waitpid(echo, nullptr, 0);
    results["cpu"] = (cpu + CpuSeconds(RUSAGE_CHILDREN)) / messages;
}

// A listening socket at `path` and an echo process that serves its one
// client with `serve`; the echo's process id, or -1.
template <class Serve>
pid_t StartEcho(const std::string& path, Serve serve) {
    const auto address = platform::LocalSocketAddress::Of(path);
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener < 0 || !address || bind(listener, address->Get(), address->Size()) != 0 || listen(listener, 1) != 0) {
        return -1;
    }
    std::fflush(nullptr);
    const pid_t echo = fork();
    if (echo == 0) {
        serve(accept(listener, nullptr, nullptr));
        _exit(0);
    }
    close(listener);
    return echo;
}

// The floor of the socket: the same messages between two processes over the
// same kind of socket, with no work between; beside `busy` busy processes.
void BareSocketRoundTrips(int messages, int busy, Results& results) {
    BenchFolder folder;
    const std::string path = folder.Path() + "/echo";
    const pid_t echo = StartEcho(path, [](int client) {
        char request[tarnwick::protocol::kRequestSize];
        char reply[tarnwick::protocol::kReplySize] = {};
        while (recv(client, request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
            send(client, reply, sizeof reply, MSG_NOSIGNAL);
        }
    });
    const auto address = platform::LocalSocketAddress::Of(path);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (echo < 0 || fd < 0 || !address || connect(fd, address->Get(), address->Size()) != 0) {
        return;
    }
    const BusyProcesses beside(busy);
    char request[tarnwick::protocol::kRequestSize] = {};
    char reply[tarnwick::protocol::kReplySize];
    TimeTrips(
        messages, echo,
        [&] {
            return send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request) &&
                   recv(fd, reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply);
        },
        [&] { close(fd); }, results);
}

// A client of the pipe `pipe` as the plugin is one of the status pipe:
// message mode, and the shared memory channel offered with its first request.
class PipeClient {
public:
    explicit PipeClient(const std::u16string& pipe = tarnwick::CRemoteCacheLink::StatusPipeName())
        : m_handle(CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (m_handle != INVALID_HANDLE_VALUE && !SetNamedPipeHandleState(m_handle, &mode, nullptr, nullptr)) {
            CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
        }
    }
    ~PipeClient() { HangUp(); }
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    bool Connected() const { return m_handle != INVALID_HANDLE_VALUE; }
    // Ends the connection, and so an echo that serves it alone.
    void HangUp() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
        }
    }

    bool Ask(std::span<const std::uint8_t> request) {
        std::array<std::uint8_t, tarnwick::protocol::kReplySize> reply{};
        DWORD read = 0;
        return m_handle != INVALID_HANDLE_VALUE &&
               TransactNamedPipe(m_handle, const_cast<std::uint8_t*>(request.data()),
                                 static_cast<DWORD>(request.size()), reply.data(), reply.size(), &read,
                                 nullptr) != FALSE &&
               read == reply.size();
    }

private:
    HANDLE m_handle;
};

// The floor of the pipe's own transport: the plugin's pipe client (the
// shared memory channel it offers) against an echo that takes the channel
// and answers on it the way the status cache program does: watching the
// slot for a moment after each reply, then sleeping on the doorbell.
void BareTransportRoundTrips(int messages, Results& results) {
    BenchFolder folder;
    const std::u16string pipe = u"\\\\.\\pipe\\TarnwickBareTransport";
    const pid_t echo = StartEcho(platform::PipeSocketPath(pipe), [](int client) {
        std::vector<std::uint8_t> request(platform::MessageChannel::kSlotCapacity);
        platform::UniqueFd offer;
        if (platform::ReceiveWithFile(client, request, 0, offer) <= 0) {
            return;
        }
        const auto channel = platform::MessageChannel::Adopt(std::move(offer));
        const std::array<std::uint8_t, tarnwick::protocol::kReplySize> reply{};
        if (!channel || platform::SendWithFile(client, reply, channel->File(), MSG_NOSIGNAL) < 0) {
            return;
        }
        for (;;) {
            channel->SetServerWatching(true);
            platform::MessageChannel::SpinUntil([&] { return channel->RequestWaiting(); },
                                                platform::MessageChannel::kSpinLimit);
            channel->SetServerWatching(false);
            char doorbell = 0;
            if (!channel->RequestWaiting() && recv(client, &doorbell, 1, 0) <= 0) {
                return;
            }
            if (channel->TakeRequest(request)) {
                const bool ring = channel->PostReply(reply);
                if (ring) {
                    send(client, &doorbell, 1, MSG_NOSIGNAL);
                }
            }
        }
    });
    PipeClient client(pipe);
    const std::array<std::uint8_t, tarnwick::protocol::kRequestSize> request{};
    // The first trip offers the channel; the timed ones run on it.
    if (echo < 0 || !client.Connected() || !client.Ask(request)) {
        return;
    }
    TimeTrips(
        messages, echo, [&] { return client.Ask(request); }, [&] { client.HangUp(); }, results);
}

// Cold listing (fresh plugin, program not running) then warm listings of the
// same folder, with the time of every warm value; the warm ones beside
// `busy` busy processes.
void MeasureListing(const std::string& folder, int warmPasses, int busy, Results& results) {
    Session session(false);
    if (!session.Ready()) {
        return;
    }
    std::vector<std::u16string> names = ItemsInHostOrder(folder);
    const Pass cold = AskAll(*session.plugin, names, kAllFields, false);
    session.program.Adopt();
    std::vector<double> warmSeconds, perValue;
    int warmMissing = 0;
    const double hostCpu = CpuSeconds(RUSAGE_SELF);
    const double programCpu = session.program.CpuSeconds();
    {
        const BusyProcesses beside(busy);
        for (int pass = 0; pass < warmPasses; ++pass) {
            const Pass warm = AskAll(*session.plugin, names, kAllFields, true);
            warmSeconds.push_back(warm.seconds);
            warmMissing += warm.missing;
            perValue.insert(perValue.end(), warm.perValue.begin(), warm.perValue.end());
        }
        results["load"] = LoadAverage();
    }
    results["values"] = static_cast<double>(names.size() * kAllFields.size());
    if (!perValue.empty()) {
        const double values = static_cast<double>(perValue.size());
        results["host_cpu"] = (CpuSeconds(RUSAGE_SELF) - hostCpu) / values;
        results["program_cpu"] = (session.program.CpuSeconds() - programCpu) / values;
    }
    results["cold"] = cold.seconds;
    results["cold_missing"] = cold.missing;
    if (perValue.empty()) {
        return;
    }
    results["warm"] = Median(warmSeconds);
    results["warm_missing"] = warmMissing;
    Percentiles(perValue, results);
}

// One client's round trips to the status cache program, alone and then
// while kBusyClients other clients ask without a pause, as many hosts
// listing at once would: a round of the serving loop should cost what its
// ready clients cost, not what all its clients do.
void MeasureAmongBusyClients(const std::string& folder, Results& results) {
    constexpr int kBusyClients = 50;
    constexpr int kTrips = 2000;
    Session session(true);
    const std::vector<std::u16string> names = ItemsInHostOrder(folder);
    if (!session.Ready() || names.empty()) {
        return;
    }
    std::u16string item = names.front();
    std::replace(item.begin(), item.end(), u'/', u'\\');
    const std::vector<std::uint8_t> request = tarnwick::protocol::EncodeRequest(item);
    PipeClient client;
    // The first asks start the walk of the folder and offer the channel.
    for (int trip = 0; trip < 100 && client.Ask(request); ++trip) {
    }
    const auto timeTrips = [&](const char* name) {
        std::vector<double> trips;
        for (int trip = 0; trip < kTrips; ++trip) {
            const auto before = Clock::now();
            if (!client.Ask(request)) {
                return;
            }
            trips.push_back(Seconds(Clock::now() - before));
            // A host asks between its own work, not back to back.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Results percentiles;
        Percentiles(trips, percentiles);
        results[std::string(name) + "_p50"] = percentiles["p50"];
        results[std::string(name) + "_p99"] = percentiles["p99"];
    };
    timeTrips("alone");
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int other = 0; other < kBusyClients; ++other) {
        busy.emplace_back([&] {
            PipeClient asking;
            while (!stop && asking.Ask(request)) {
            }
        });
    }
    timeTrips("among");
    stop = true;
    for (std::thread& thread : busy) {
        thread.join();
    }
}

// The first screen of a folder the plugin has never listed.
void MeasureFirstScreen(const std::string& folder, bool programRunning, Results& results) {
    Session session(programRunning);
    if (!session.Ready()) {
        return;
    }
    std::vector<std::u16string> names = ItemsInHostOrder(folder);
    names.resize(std::min<std::size_t>(names.size(), kFirstScreenItems));
    const Pass pass = AskAll(*session.plugin, names, kAllFields, false);
    if (!programRunning) {
        session.program.Adopt();
    }
    results["seconds"] = pass.seconds;
    results["missing"] = pass.missing;
}

// A host sorting by one column right after start: that column of every item.
void MeasureSort(const std::string& folder, Results& results) {
    Session session(false);
    if (!session.Ready()) {
        return;
    }
    std::vector<std::u16string> names = ItemsInHostOrder(folder);
    const Pass pass = AskAll(*session.plugin, names, {kTextStatusField}, false);
    session.program.Adopt();
    results["items"] = static_cast<double>(names.size());
    results["seconds"] = pass.seconds;
    results["missing"] = pass.missing;
}

double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Heap the plugin keeps for a 10 000-entry folder cache: measured after a
// first lookup in the small top folder of the working copy (which does the
// one-time set-up) and after a lookup that fills the cache with the folder.
void MeasureHeap(const std::string& top, const std::string& folder, Results& results) {
    Session session(true);
    if (!session.Ready()) {
        return;
    }
    // A folder's own lookup walks the folder itself.
    const bool topAnswered = session.plugin->Text(platform::Utf16(top), kAuthorField) == kAuthor;
    const double before = HeapInUse();
    const std::u16string file = platform::Utf16(folder + "/file00000.txt");
    const bool folderAnswered = session.plugin->Text(file, kAuthorField) == kAuthor;
    const double after = HeapInUse();
    results["growth"] = after - before;
    results["missing"] = (topAnswered ? 0 : 1) + (folderAnswered ? 0 : 1);
}

// With room for the items of two of the ten folders, the program evicts an
// older folder for each folder from the third on. Its resident memory once
// the folders that fit are served is the level it should come back to.
constexpr int kFoldersThatFit = 2;
constexpr int kEvictionItemLimit = 25'000;

// The program's memory after serving every item of ten 10 000-item folders,
// started with `programOptions`, and after the folders that fit.
void MeasureProgramMemory(const BenchWorkingCopy& wc, const std::vector<std::string>& programOptions,
                          Results& results) {
    Session session(true, programOptions);
    if (!session.Ready()) {
        return;
    }
    int missing = 0, items = 0;
    for (int folder = 0; folder < kFolders; ++folder) {
        std::vector<std::u16string> names = ItemsInHostOrder(wc.Folder(folder));
        missing += AskAll(*session.plugin, names, {kTextStatusField}, false).missing;
        items += static_cast<int>(names.size());
        if (folder + 1 == kFoldersThatFit) {
            results["resident_fit"] = session.program.Memory().second;
        }
    }
    const auto [peak, current] = session.program.Memory();
    results["items"] = items;
    results["missing"] = missing;
    results["peak"] = peak;
    results["resident"] = current;
}

// ---------------------------------------------------------------------------
// The table.

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

struct Row {
    std::string measure;
    std::string value;
    std::string base;
    double ratio = std::nan("");  // value / base, when the row has a base
    std::string target;
    double limit = std::nan("");  // the ratio the target allows, when it has one
    // False when the plugin left values unanswered: the time says nothing.
    bool complete = true;
};

void PrintTable(const std::vector<Row>& rows) {
    std::printf("| Measure | Value | Against (same run) | Ratio | Target | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        const std::string ratio = std::isnan(row.ratio) ? "—" : Format("%.2f", row.ratio);
        const std::string met = !row.complete            ? "unanswered values, see below"
                                : std::isnan(row.limit)  ? "—"
                                : std::isnan(row.ratio)  ? "not measured"
                                : row.ratio <= row.limit ? "yes"
                                                         : "no";
        std::printf("| %s | %s | %s | %s | %s | %s |\n", row.measure.c_str(), row.value.c_str(),
                    row.base.empty() ? "—" : row.base.c_str(), ratio.c_str(), row.target.c_str(), met.c_str());
    }
}

std::string SecondsText(double seconds) { return std::isnan(seconds) ? "failed" : Format("%.3f s", seconds); }
std::string MicrosText(double seconds) { return std::isnan(seconds) ? "failed" : Format("%.1f µs", seconds * 1e6); }
std::string MiBText(double bytes) { return std::isnan(bytes) ? "failed" : Format("%.1f MB", bytes / kMiB); }

double Get(const Results& results, const std::string& name) {
    const auto found = results.find(name);
    return found == results.end() ? std::nan("") : found->second;
}

// Values the plugin did not have make a measurement worthless; they are
// listed under the table instead of being hidden in it.
bool NoteMissing(std::vector<std::string>& notes, const std::string& what, const Results& results,
                 const std::string& key = "missing") {
    const double missing = Get(results, key);
    if (std::isnan(missing)) {
        notes.push_back(what + ": the measurement did not complete");
        return false;
    }
    if (missing > 0) {
        notes.push_back(what + ": " + Format("%.0f", missing) + " values came back without an answer");
        return false;
    }
    return true;
}

void PrintResults(const Results& results) {
    for (const auto& [name, value] : results) {
        std::printf("%s %g\n", name.c_str(), value);
    }
}

}  // namespace

// `performance_table` prints the table. `performance_table listing PASSES`
// runs only the listing, in this process, with PASSES warm passes, and
// prints its raw results: the run to put under a profiler (with 0 passes, the
// part to subtract). `performance_table MEASURE` does the same for one of the
// other measurements: screen-cold, screen-running, heap, memory, evictions,
// the bare round trips of a listing's number of messages (bare-socket,
// bare-transport), and beside two busy processes the bare socket round trips
// (bare-socket-busy) and the warm listing (listing-busy).
int main(int argc, char** argv) {
    const BenchWorkingCopy wc;
    if (!wc.Prepare()) {
        Progress("could not make the working copies (are svnadmin and svn installed?)");
        return 1;
    }
    const std::string listed = wc.Folder(0);
    // Ten thousand files and nothing else, for the first screen and sorting.
    const std::string plain = wc.Folder(1);
    const std::string heapFolder = wc.Folder(2);
    const std::vector<std::string> evictingOptions{"--max-items", std::to_string(kEvictionItemLimit)};
    const std::map<std::string, std::function<void(Results&)>> alone = {
        {"screen-cold", [&](Results& r) { MeasureFirstScreen(plain, false, r); }},
        {"screen-running", [&](Results& r) { MeasureFirstScreen(plain, true, r); }},
        {"heap", [&](Results& r) { MeasureHeap(wc.Root(), heapFolder, r); }},
        {"memory", [&](Results& r) { MeasureProgramMemory(wc, {}, r); }},
        {"evictions", [&](Results& r) { MeasureProgramMemory(wc, evictingOptions, r); }},
        {"bare-socket", [&](Results& r) { BareSocketRoundTrips(kBareMessages, 0, r); }},
        {"bare-socket-busy", [&](Results& r) { BareSocketRoundTrips(kBareMessages, kBusyProcesses, r); }},
        {"listing-busy", [&](Results& r) { MeasureListing(listed, kWarmPasses, kBusyProcesses, r); }},
        {"bare-transport", [&](Results& r) { BareTransportRoundTrips(kBareMessages, r); }},
        {"busy-clients", [&](Results& r) { MeasureAmongBusyClients(listed, r); }},
    };
    if (argc == 3 && std::string(argv[1]) == "listing") {
        Results results;
        MeasureListing(listed, std::atoi(argv[2]), 0, results);
        PrintResults(results);
        return results.empty() ? 1 : 0;
    }
    if (argc == 2 && alone.contains(argv[1])) {
        Results results;
        alone.at(argv[1])(results);
        PrintResults(results);
        return results.empty() ? 1 : 0;
    }
    if (argc != 1) {
        std::fprintf(stderr,
                     "Usage: performance_table [listing WARM_PASSES | screen-cold | screen-running | heap | memory |\n"
                     "                          evictions | bare-socket | bare-transport | bare-socket-busy |\n"
                     "                          listing-busy]\n");
        return 2;
    }
    const int listedItems = static_cast<int>(ItemsInHostOrder(listed).size());
    const int listingValues = listedItems * kFields;

    Progress("svn status walks");
    std::vector<double> walks, plainWalks;
    for (int run = 0; run < kRuns; ++run) {
        walks.push_back(SvnStatusWalk(listed));
        plainWalks.push_back(SvnStatusWalk(plain));
    }
    const double walk = Median(walks);
    const double plainWalk = Median(plainWalks);

    Progress("bare socket round trips");
    std::vector<double> bare, bareCpu, bareP50, bareP99;
    for (int run = 0; run < kRuns; ++run) {
        const Results trips = Isolated([&](Results& r) { BareSocketRoundTrips(listingValues, 0, r); });
        bare.push_back(Get(trips, "seconds"));
        bareCpu.push_back(Get(trips, "cpu"));
        bareP50.push_back(Get(trips, "p50"));
        bareP99.push_back(Get(trips, "p99"));
    }
    const double socket = Median(bare);
    const double socketCpu = Median(bareCpu);
    const double socketP50 = Median(bareP50);
    const double socketP99 = Median(bareP99);
    const double perMessage = socket / listingValues;

    Progress("bare transport round trips");
    std::vector<double> transportTrips;
    for (int run = 0; run < kRuns; ++run) {
        transportTrips.push_back(
            Get(Isolated([&](Results& r) { BareTransportRoundTrips(listingValues, r); }), "seconds"));
    }
    const double transport = Median(transportTrips);

    Progress("cold and warm listing");
    const Results listing = Isolated([&](Results& r) { MeasureListing(listed, kWarmPasses, 0, r); });

    const std::string busyText = std::to_string(kBusyProcesses) + " busy processes";
    std::vector<std::string> notes;
    // How fast either goes beside busy processes depends on where the
    // scheduler happens to put the processes, which changes from one run to
    // the next by several times: so the two are measured in pairs, one after
    // the other, each pair giving a ratio.
    Progress("bare socket round trips and warm listings beside " + busyText);
    std::vector<double> warmBusyRuns, socketBusyRuns, busyRatios, busyLoads;
    bool busyComplete = true;
    for (int run = 0; run < kBusyRuns; ++run) {
        const Results trips = Isolated([&](Results& r) { BareSocketRoundTrips(listingValues, kBusyProcesses, r); });
        const Results busy = Isolated([&](Results& r) { MeasureListing(listed, kWarmPasses, kBusyProcesses, r); });
        busyComplete = NoteMissing(notes, "warm listing beside " + busyText, busy, "warm_missing") && busyComplete;
        warmBusyRuns.push_back(Get(busy, "warm"));
        socketBusyRuns.push_back(Get(trips, "seconds"));
        busyRatios.push_back(warmBusyRuns.back() / socketBusyRuns.back());
        busyLoads.push_back(Get(busy, "load"));
    }
    const auto [fewestBusy, mostBusy] = std::minmax_element(busyRatios.begin(), busyRatios.end());

    Progress("first screens");
    std::vector<double> screenCold, screenRunning;
    bool screenColdComplete = true, screenRunningComplete = true;
    for (int run = 0; run < kRuns; ++run) {
        const Results cold = Isolated([&](Results& r) { MeasureFirstScreen(plain, false, r); });
        const Results running = Isolated([&](Results& r) { MeasureFirstScreen(plain, true, r); });
        screenCold.push_back(Get(cold, "seconds"));
        screenRunning.push_back(Get(running, "seconds"));
        screenColdComplete = NoteMissing(notes, "first screen, program not running", cold) && screenColdComplete;
        screenRunningComplete = NoteMissing(notes, "first screen, program running", running) && screenRunningComplete;
    }

    Progress("one client among 50 busy ones");
    const Results crowd = Isolated([&](Results& r) { MeasureAmongBusyClients(listed, r); });

    Progress("sorting by one column");
    const Results sort = Isolated([&](Results& r) { MeasureSort(plain, r); });
    Progress("plugin heap");
    const Results heap = Isolated([&](Results& r) { MeasureHeap(wc.Root(), heapFolder, r); });
    Progress("program memory over ten folders");
    const Results memory = Isolated([&](Results& r) { MeasureProgramMemory(wc, {}, r); });
    Progress("program memory while evicting");
    const Results evictions = Isolated([&](Results& r) { MeasureProgramMemory(wc, evictingOptions, r); });

    const bool coldComplete = NoteMissing(notes, "cold listing", listing, "cold_missing");
    const bool warmComplete = NoteMissing(notes, "warm listing", listing, "warm_missing");
    const bool sortComplete = NoteMissing(notes, "sorting", sort);
    const bool heapComplete = NoteMissing(notes, "plugin heap", heap);
    const bool memoryComplete = NoteMissing(notes, "program memory", memory);
    const bool evictionsComplete = NoteMissing(notes, "program memory while evicting", evictions);

    const double warm = Get(listing, "warm");
    const double cold = Get(listing, "cold");
    const double sortItems = Get(sort, "items");
    const std::string socketText = SecondsText(socket) + " (" + MicrosText(perMessage) + " a message)";
    const std::string listingText = std::to_string(listedItems) + " items × 6 columns";

    std::vector<Row> rows;
    rows.push_back({"Warm listing, " + listingText + ", median of " + std::to_string(kWarmPasses),
                    SecondsText(warm) + " (" + MicrosText(warm / listingValues) + " a value)",
                    "bare socket round trip " + SecondsText(socket), warm / socket, "≤ 1.2×", 1.2, warmComplete});
    rows.push_back({"Warm listing against the shared-memory goal", SecondsText(warm),
                    "bare socket round trip " + SecondsText(socket), warm / socket, "≤ 0.5×", 0.5, warmComplete});
    const double warmBusy = Median(warmBusyRuns);
    const double socketBusy = Median(socketBusyRuns);
    rows.push_back({"Warm listing beside " + busyText + " (load average " + Format("%.1f", Median(busyLoads)) +
                        "), median of " + std::to_string(kBusyRuns) + " pairs of runs (ratios " +
                        Format("%.2f", *fewestBusy) + "–" + Format("%.2f", *mostBusy) + ")",
                    SecondsText(warmBusy) + " (" + MicrosText(warmBusy / listingValues) + " a value)",
                    "bare socket round trip beside them " + SecondsText(socketBusy), Median(busyRatios), "≤ 1.0×", 1.0,
                    busyComplete});
    const double warmCpu = Get(listing, "host_cpu") + Get(listing, "program_cpu");
    rows.push_back({"Warm listing, processor time a value (plugin " + MicrosText(Get(listing, "host_cpu")) +
                        " + program " + MicrosText(Get(listing, "program_cpu")) + ")",
                    MicrosText(warmCpu), "bare round trip, both ends " + MicrosText(socketCpu), warmCpu / socketCpu,
                    "none set (not skewed by a busy machine)", std::nan(""), warmComplete});
    rows.push_back({"Cold listing, " + listingText + ", fresh plugin, program not running", SecondsText(cold),
                    "one walk + bare socket round trip " + SecondsText(walk + socket), cold / (walk + socket),
                    "none set", std::nan(""), coldComplete});
    rows.push_back({"First screen (50 items × 6 columns of the 10 000-file folder), program not running",
                    SecondsText(Median(screenCold)), "one svn walk " + SecondsText(plainWalk),
                    Median(screenCold) / plainWalk, "≤ 1.3×", 1.3, screenColdComplete});
    rows.push_back({"First screen, program running, folder new to it", SecondsText(Median(screenRunning)),
                    "one svn walk " + SecondsText(plainWalk), Median(screenRunning) / plainWalk, "≤ 1.2×", 1.2,
                    screenRunningComplete});
    rows.push_back({"Per-value latency, warm, median", MicrosText(Get(listing, "p50")),
                    "bare round trip, median " + MicrosText(socketP50), Get(listing, "p50") / socketP50,
                    "≤ 1.2× (as the warm listing)", 1.2, warmComplete});
    rows.push_back({"Per-value latency, warm, 99th percentile", MicrosText(Get(listing, "p99")),
                    "bare round trip, 99th percentile " + MicrosText(socketP99), Get(listing, "p99") / socketP99,
                    "none set", std::nan(""), warmComplete});
    rows.push_back({"One client's round trip among 50 clients that ask without a pause, 99th percentile (median " +
                        MicrosText(Get(crowd, "among_p50")) + ")",
                    MicrosText(Get(crowd, "among_p99")),
                    "the same client alone, 99th percentile " + MicrosText(Get(crowd, "alone_p99")),
                    Get(crowd, "among_p99") / Get(crowd, "alone_p99"), "none set", std::nan(""),
                    !std::isnan(Get(crowd, "among_p99"))});
    rows.push_back(
        {"Sorting the 10 000-file folder by one column (" + Format("%.0f", sortItems) + " values), fresh plugin",
         SecondsText(Get(sort, "seconds")),
         "one walk + " + Format("%.0f", sortItems) + " bare round trips " +
             SecondsText(plainWalk + perMessage * sortItems),
         Get(sort, "seconds") / (plainWalk + perMessage * sortItems), "none set", std::nan(""), sortComplete});
    rows.push_back({"Bare socket round trip, " + std::to_string(listingValues) + " × 524/16 bytes", socketText, "",
                    std::nan(""), "the floor", std::nan("")});
    rows.push_back({"Bare socket round trip beside " + busyText,
                    SecondsText(socketBusy) + " (" + MicrosText(socketBusy / listingValues) + " a message)",
                    "bare socket round trip " + SecondsText(socket), socketBusy / socket, "the floor", std::nan("")});
    rows.push_back(
        {"Bare transport round trip (shared memory channel), " + std::to_string(listingValues) + " × 524/16 bytes",
         SecondsText(transport) + " (" + MicrosText(transport / listingValues) + " a message)",
         "bare socket round trip " + SecondsText(socket), transport / socket, "the floor", std::nan("")});
    rows.push_back({"`svn status -v --depth immediates`, one walk of the listed folder", SecondsText(walk), "",
                    std::nan(""), "the floor", std::nan("")});
    rows.push_back({"`svn status -v --depth immediates`, one walk of the 10 000-file folder", SecondsText(plainWalk),
                    "", std::nan(""), "the floor", std::nan("")});
    rows.push_back({"Plugin heap growth, 10 000-entry folder cache", MiBText(Get(heap, "growth")), "3 MB",
                    Get(heap, "growth") / (3 * kMiB), "≤ 3 MB", 1.0, heapComplete});
    rows.push_back({"Program peak resident (VmHWM), " + Format("%.0f", Get(memory, "items")) + " items in ten folders",
                    MiBText(Get(memory, "peak")), "64 MB", Get(memory, "peak") / (64 * kMiB), "≤ 64 MB", 1.0,
                    memoryComplete});
    rows.push_back({"Program resident (VmRSS) after serving them", MiBText(Get(memory, "resident")), "64 MB",
                    Get(memory, "resident") / (64 * kMiB), "≤ 64 MB", 1.0, memoryComplete});
    const std::string evicting = "the same with room for " + Format("%.0f", kEvictionItemLimit) + " items, " +
                                 std::to_string(kFolders - kFoldersThatFit) + " folders evicted";
    rows.push_back({"Program peak resident (VmHWM), " + evicting, MiBText(Get(evictions, "peak")), "64 MB",
                    Get(evictions, "peak") / (64 * kMiB), "≤ 64 MB", 1.0, evictionsComplete});
    rows.push_back({"Program resident (VmRSS) after the evictions", MiBText(Get(evictions, "resident")), "64 MB",
                    Get(evictions, "resident") / (64 * kMiB), "≤ 64 MB", 1.0, evictionsComplete});
    rows.push_back({"Program resident after the evictions, against before them", MiBText(Get(evictions, "resident")),
                    "after the " + std::to_string(kFoldersThatFit) + " folders that fit " +
                        MiBText(Get(evictions, "resident_fit")),
                    Get(evictions, "resident") / Get(evictions, "resident_fit"), "none set", std::nan(""),
                    evictionsComplete});

    utsname machine{};
    uname(&machine);
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf(
        "Measured %s on %s %s, %u cores (load average at the end: %s); median of %d runs where the "
        "measure is short.\n\n",
        date, machine.sysname, machine.release, std::thread::hardware_concurrency(),
        load.substr(0, load.find(' ')).c_str(), kRuns);
    PrintTable(rows);
    if (!notes.empty()) {
        std::printf("\n");
        for (const std::string& note : notes) {
            std::printf("- %s\n", note.c_str());
        }
    }
    return 0;
}
