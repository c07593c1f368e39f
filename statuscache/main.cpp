// TSVNCache.exe: the status cache program the plugin starts from its own
// folder and asks over the status pipe.
#include <apr_general.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <svn_dso.h>
#include <svn_pools.h>
#include <svn_utf.h>

#include "platform/pipe_listener.h"
#include "platform/program_signals.h"
#include "platform/starter_ties.h"
#include "protocol/pipe_name.h"
#include "statuscache/options.h"
#include "statuscache/pipe_server.h"
#include "statuscache/program_log.h"

namespace {

using namespace tarnwick::statuscache;

// Serve makes a single limiter from this, so failed walks of all folders count against the same
// allowance.
constexpr std::size_t kWalkErrorsPerMinute = 5;

// APR and the Subversion library state that every walking thread shares.
class SubversionRuntime {
public:
    SubversionRuntime() {
        // APR has to be up before the first pool is made.
        apr_initialize();
        m_pool = svn_pool_create(nullptr);
        // A failure here does not stop the program. The returned error is still cleared, because a
        // Subversion error holds memory until it is.
        svn_error_clear(svn_dso_initialize2());
        // File names on Linux are UTF-8 whatever locale this program was
        // started in. The library caches its conversion handles process-wide,
        // so a per-thread locale alone is not enough: the first conversion
        // (reading the user's settings at start) would fix the C locale's
        // ASCII for every later walk.
        svn_utf_initialize2(TRUE, m_pool);
    }
    ~SubversionRuntime() {
        // The reverse of the constructor's order: apr_terminate takes down APR's pools itself, so
        // the pool must go while APR is still up.
        svn_pool_destroy(m_pool);
        apr_terminate();
    }
    // A copy would destroy the same pool and terminate APR a second time.
    SubversionRuntime(const SubversionRuntime&) = delete;
    SubversionRuntime& operator=(const SubversionRuntime&) = delete;

private:
    apr_pool_t* m_pool = nullptr;
};

// Returns the exit code: 0 when another instance already serves the pipe or the loop has ended, 1
// when there is no address or it cannot be listened on. The socket is claimed before the
// Subversion library is started, so a second instance leaves without that work.
int Serve(const Options& options, const ProgramLog& programLog) {
    const std::u16string pipeName = options.pipeName.empty() ? tarnwick::protocol::StatusPipeName() : options.pipeName;
    const PipeServer::Log log = [&programLog](const std::string& line) { programLog.Write(line); };
    std::string why;
    const std::string socketPath = platform::ListeningAddress(pipeName, why);
    if (socketPath.empty()) {
        log("no socket path for the pipe name: " + why);
        return 1;
    }
    platform::PipeListener socket;
    switch (socket.Open(socketPath)) {
    case platform::PipeListener::Claim::AlreadyServed: log("another instance serves " + socketPath); return 0;
    case platform::PipeListener::Claim::Failed:
        log("cannot listen on " + socketPath + ": " + std::generic_category().message(errno));
        return 1;
    case platform::PipeListener::Claim::Listening: break;
    }
    log("version " TARNWICK_VERSION " serving " + socketPath);
    // Declared before the service, so it is destroyed after it and the library outlasts the
    // service that walks with it.
    SubversionRuntime runtime;
    ServiceOptions serviceOptions;
    if (options.maxItems) {
        serviceOptions.limits.maxItems = *options.maxItems;
    }
    serviceOptions.touchChangedItems = !options.keepChangeTimes;
    RateLimiter walkErrors(kWalkErrorsPerMinute, std::chrono::minutes(1),
                           [] { return std::chrono::steady_clock::now(); });
    // Holds `walkErrors` and `log` by reference; both are declared before the service and so
    // outlive it. When Admit gives nothing, the failure goes unlogged.
    serviceOptions.walkFailed = [&](const std::string& folder, const std::string& error) {
        if (const auto line = walkErrors.Admit("cannot read the status of " + folder + ": " + error)) {
            log(*line);
        }
    };
    StatusService service(serviceOptions);
    ServerOptions serverOptions;
    serverOptions.idleExitMs = options.idleExitSeconds * 1000;
    // Blocks until the server decides to leave. The temporary is gone at the end of this
    // statement, before the service and socket it refers to.
    PipeServer(socket, service, serverOptions, log).Run();
    log("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipes();
    std::string error;
    const auto options =
        ParseOptions(std::vector<std::string>(argv + 1, argv + argc), std::getenv(kKeepChangeTimesVariable), error);
    if (!options) {
        std::fprintf(stderr, "TSVNCache: %s\n%s", error.c_str(), kUsage);
        // 2 marks a command line that was not understood, 1 a failure while starting or serving.
        return 2;
    }
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options->version) {
        std::puts("TSVNCache.exe " TARNWICK_VERSION);
        return 0;
    }
    // Comes after the usage text, version and argument errors, which are meant for whoever typed
    // the command.
    platform::LetGoOfTheStarter(options->foreground);
    const ProgramLog programLog(options->foreground ? ProgramLog::Target::StandardError
                                                    : ProgramLog::Target::SystemLog);
    try {
        return Serve(*options, programLog);
    } catch (const std::exception& failure) {
        // Serve's locals are already destroyed here, the socket and service among them; the log
        // was made outside the try block and can still be written.
        programLog.Write(std::string("stopped: ") + failure.what());
        return 1;
    }
}
