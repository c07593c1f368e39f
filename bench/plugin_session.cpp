/*
 * Sets up and drives what a measurement runs against: the status cache program as a process, the
 * plugin library inside this process, and a direct client of the status pipe. A Session starts the
 * program first when asked to and then loads the plugin, and AskAll sends every name and field
 * through it. A program that the plugin started is found by asking the kernel who serves the
 * socket. That works only once it is serving, so Adopt belongs after a first request.
 */
#include "bench/plugin_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "bench/performance_support.h"
#include "platform/local_socket.h"
#include "platform/posix.h"
#include "platform/unique_fd.h"
#include "plugin/content_plugin.h"
#include "protocol/messages.h"

namespace tarnwick::bench {
namespace {

std::string SocketPath() { return platform::PipeSocketPath(tarnwick::CRemoteCacheLink::StatusPipeName()); }

// Connects to the status socket and reads the server's process id from the connection's
// credentials. Gives -1 when no address can be made, nobody listens or the credentials cannot be
// read.
pid_t PeerOfSocket() {
    const auto address = platform::LocalSocketAddress::Of(SocketPath());
    const platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    pid_t peer = -1;
    if (fd.Valid() && address && connect(fd.Get(), address->Get(), address->Size()) == 0) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
            peer = credentials.pid;
        }
    }
    return peer;
}

std::string PluginLibraryIn(const std::string& privateFolder) {
    // Runs while the argument for m_library is evaluated, so the variable is set before the
    // library loads. The 1 replaces an inherited value.
    setenv("TARNWICK_REGISTRY", (privateFolder + "/no-registry.reg").c_str(), 1);
    return TARNWICK_BIN_DIR "/Tarnwick.wdx64";
}

}  // namespace

// A pid of 0 or -1 must not reach kill, which would then signal a group of processes instead of
// one.
CacheProgram::~CacheProgram() {
    // One started here ends with m_started. Started by the plugin, the
    // program is not this process's child: it is only watched until gone.
    if (m_started || m_pid <= 0 || kill(m_pid, SIGTERM) != 0) {
        return;
    }
    // Signal 0 only tests that the process exists. The wait ends after 500 × 10 ms = 5 s at the
    // latest.
    for (int wait = 0; wait < 500 && kill(m_pid, 0) == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CacheProgram::Start(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"--idle-exit", "300"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    m_pid = m_started.emplace(std::string(TARNWICK_BIN_DIR) + "/TSVNCache.exe", arguments).ProcessId();
    for (int attempt = 0; m_pid > 0 && attempt < 500; ++attempt) {
        // Compared with the pid just started, so another program already serving the socket does
        // not count as ready.
        if (PeerOfSocket() == m_pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool CacheProgram::Adopt() {
    m_pid = PeerOfSocket();
    return m_pid > 0;
}

double CacheProgram::CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // Fields after the parenthesised name: state is the 3rd field, utime the 14th.
    std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 1)));
    std::string field;
    double user = 0, system = 0;
    // The stream begins behind the last ")", because the name can itself hold spaces and
    // parentheses.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            user = std::atof(field.c_str());
        } else if (index == 15) {
            system = std::atof(field.c_str());
        }
    }
    // The kernel counts in clock ticks: at 100 a second, 150 and 50 give 2.0 s. An unreadable file
    // gives 0.
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::pair<double, double> CacheProgram::Memory() const {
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

LoadedPlugin::LoadedPlugin(const std::string& privateFolder) : m_library(PluginLibraryIn(privateFolder)) {
    if (!m_library.Loaded()) {
        Progress("cannot load the plugin: " + m_library.Error());
        return;
    }
    // Start is reached only when both functions were found. The destructor calls PluginUnloading
    // only if all of this succeeded.
    m_ready = m_library.GetValueW != nullptr && m_library.PluginUnloading != nullptr &&
              m_library.Start(privateFolder + "/wdx.ini");
}

LoadedPlugin::~LoadedPlugin() {
    if (m_ready) {
        m_library.PluginUnloading();
    }
}

bool LoadedPlugin::Value(std::u16string& name, int field) {
    char value[2049];
    const int result = m_library.GetValueW(name.data(), field, 0, value, sizeof value, 0);
    // Every other result type counts as a missing value.
    return result == ft_string || result == ft_numeric_32;
}

std::string LoadedPlugin::Text(std::u16string name, int field) {
    char value[2049] = {};
    return m_library.GetValueW(name.data(), field, 0, value, sizeof value, 0) == ft_string ? std::string(value)
                                                                                           : std::string();
}

Session::Session(bool startProgram, const std::vector<std::string>& programOptions) {
    if (startProgram && !program.Start(programOptions)) {
        Progress("the status cache program did not start");
        return;
    }
    // Built last and so destroyed first: the plugin unloads before the program is stopped and the
    // folder goes.
    plugin.emplace(folder.Path());
}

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
                // The clock reads fall inside the pass's total, so a pass timed this way takes
                // slightly longer.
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

PipeClient::PipeClient(const std::u16string& pipe) {
    m_handle.Reset(CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // TransactNamedPipe needs message mode. If it cannot be set, the handle is closed and
    // Connected reports false.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (m_handle.Valid() && !SetNamedPipeHandleState(m_handle.Get(), &mode, nullptr, nullptr)) {
        m_handle.Close();
    }
}

bool PipeClient::Ask(std::span<const std::uint8_t> request) {
    std::array<std::uint8_t, tarnwick::protocol::kReplySize> reply{};
    DWORD read = 0;
    // A reply shorter than kReplySize counts as a failure, as does a call without a connection.
    return m_handle.Valid() &&
           TransactNamedPipe(m_handle.Get(), const_cast<std::uint8_t*>(request.data()),
                             static_cast<DWORD>(request.size()), reply.data(), reply.size(), &read, nullptr) != FALSE &&
           read == reply.size();
}

}  // namespace tarnwick::bench
