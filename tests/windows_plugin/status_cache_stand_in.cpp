// TSVNCache.exe for the tests that run the Windows plugin under Wine. It
// serves the status pipe of this logon session as the status cache program
// does on Linux, from the same folder walks and the same rules, but walks
// afresh for every request: nothing is cached, so nothing needs watching. It
// runs until it is ended from outside, as the real program does.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <apr_general.h>
#include <svn_dso.h>
#include <svn_error.h>

#include "platform/posix.h"
#include "platform/windows.h"
#include "protocol/messages.h"
#include "protocol/pipe_name.h"
#include "statuscache/folder_place.h"
#include "statuscache/status_walker.h"
#include "statuscache/walk_answer.h"

namespace {

using namespace tarnwick;
using statuscache::ItemStatus;

// How long a walk waits for a working-copy database another command holds.
constexpr int kBusyTimeoutMs = 300;

struct Answer {
    std::optional<ItemStatus> answer;
};

// Not thread-safe: each client's thread owns one.
class FreshStatus {
public:
    // `windowsPath` is absolute, as the plugin asks.
    ItemStatus Of(const std::u16string& windowsPath) {
        const std::string path = platform::PosixPathFromWindows(windowsPath);
        if (path.size() < 3 || path[1] != ':' || path[2] != '/' || statuscache::InAdministrativeArea(path)) {
            return statuscache::kNoStatus;
        }
        const auto [folder, name] = statuscache::SplitPath(path);
        return Lookup(folder, name, path).answer.value_or(statuscache::kNoStatus);
    }

private:
    Answer Lookup(const std::string& folder, const std::string& name, const std::string& path) {
        return statuscache::AnswerFromWalk<Answer>(m_walker.Walk(statuscache::PlaceOf(folder)), folder, name, path,
                                                   [this](const std::string& otherFolder, const std::string& otherName,
                                                          const std::string& otherPath) {
                                                       return Lookup(otherFolder, otherName, otherPath);
                                                   });
    }

    statuscache::StatusWalker m_walker{kBusyTimeoutMs};
};

// One client, one request and one reply at a time, until it goes. A message
// that is not a request ends the connection, as it does on Linux.
void Serve(HANDLE pipe) {
    FreshStatus status;
    std::vector<std::uint8_t> request(protocol::kMaxRequestSize);
    for (;;) {
        DWORD size = 0;
        if (!ReadFile(pipe, request.data(), static_cast<DWORD>(request.size()), &size, nullptr)) {
            break;
        }
        const auto path = protocol::DecodeRequest(std::span(request.data(), size));
        if (!path) {
            break;
        }
        const ItemStatus item = status.Of(*path);
        const auto reply = protocol::EncodeReply({item.textStatus, item.propStatus, item.revision});
        DWORD written = 0;
        if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr)) {
            break;
        }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
}

}  // namespace

int main() {
    // Once, before any walk; the program is ended from outside, so it is
    // never undone.
    apr_initialize();
    svn_error_clear(svn_dso_initialize2());
    const std::u16string name = protocol::StatusPipeName();
    for (;;) {
        const HANDLE pipe =
            CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                             PIPE_UNLIMITED_INSTANCES, protocol::kReplySize, protocol::kMaxRequestSize, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            return 1;
        }
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            continue;
        }
        std::thread(Serve, pipe).detach();
    }
}
