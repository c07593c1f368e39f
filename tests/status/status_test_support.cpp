#include "tests/status/status_test_support.h"

#include <gtest/gtest.h>
#include <svn_client.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "paths/encoding.h"
#include "paths/svn_raii.h"
#include "tests/support/sandbox.h"

namespace tarnwick::test {

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{status " << seen.status << ", author \"" << seen.author << "\", shortUrl \"" << seen.shortUrl
         << "\", lockOwner \"" << seen.lockOwner << "\"}";
}

Seen SeenOf(const FolderStatusEntry& entry) {
    return {entry.status, entry.author, entry.shortUrl, entry.lockOwner};
}

CWorkingCopyPath PathOf(const std::string& root, const std::string& relative) {
    return CWorkingCopyPath(Utf8ToUtf16(relative.empty() ? root : root + "/" + relative));
}

ChildProcess::ChildProcess(const std::function<bool()>& body) : m_pid(fork()) {
    if (m_pid == 0) {
        _exit(body() ? 0 : 1);
    }
}

ChildProcess::~ChildProcess() {
    Succeeded();
}

bool ChildProcess::Succeeded() {
    if (m_pid > 0) {
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }
    return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
}

MutexHolder::MutexHolder(const char16_t* name) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        close(ready[0]);
        close(release[1]);
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
        const char held = mutex != nullptr ? 1 : 0;
        (void)!write(ready[1], &held, 1);
        char ignored;
        while (read(release[0], &ignored, 1) > 0) {
        }
        CloseHandle(mutex);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    m_release = release[1];
    char held = 0;
    if (read(ready[0], &held, 1) != 1 || held != 1) {
        ADD_FAILURE() << "the other process could not create the mutex";
    }
    close(ready[0]);
}

MutexHolder::~MutexHolder() {
    if (m_release >= 0) {
        close(m_release);
    }
    if (m_pid > 0) {
        waitpid(m_pid, nullptr, 0);
    }
}

DatabaseHolder::DatabaseHolder(const std::string& path) {
    int commands[2];
    int replies[2];
    if (pipe(commands) != 0 || pipe(replies) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(commands[0], STDIN_FILENO);
        dup2(replies[1], STDOUT_FILENO);
        for (const int unused : {commands[0], commands[1], replies[0], replies[1]}) {
            close(unused);
        }
        execlp("sqlite3", "sqlite3", path.c_str(), nullptr);
        _exit(127);
    }
    close(commands[0]);
    close(replies[1]);
    m_commands = commands[1];
    const std::string begin = "BEGIN EXCLUSIVE;\n.print held\n";
    std::string reply;
    char c = 0;
    if (write(m_commands, begin.data(), begin.size()) == static_cast<ssize_t>(begin.size())) {
        while (reply.find('\n') == std::string::npos && read(replies[0], &c, 1) == 1) {
            reply += c;
        }
    }
    close(replies[0]);
    if (reply != "held\n") {
        ADD_FAILURE() << "sqlite3 could not hold " << path << ": " << reply;
    }
}

DatabaseHolder::~DatabaseHolder() {
    Release();
}

void DatabaseHolder::Release() {
    // sqlite3 rolls back and lets go when its input ends.
    if (m_commands >= 0) {
        close(m_commands);
        m_commands = -1;
    }
    if (m_pid > 0) {
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

bool ThisProcessHasOpen(const std::string& path) {
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::canonical(path, error);
    for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(descriptor.path(), gone) == wanted) {
            return true;
        }
    }
    return false;
}

bool SignalInvalidationFromAnotherProcess() {
    ChildProcess signaller([] {
        const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
        const bool signalled = event != nullptr && SetEvent(event);
        CloseHandle(event);
        return signalled;
    });
    return signaller.Succeeded();
}

void SetBlockStatus(DWORD value) {
    char line[64];
    std::snprintf(line, sizeof line, "\"BlockStatus\"=dword:%08x\n", static_cast<unsigned>(value));
    WriteFile(std::getenv("TARNWICK_REGISTRY"),
              std::string("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\TortoiseSVN]\n") +
                  line);
}

bool PlainStatusWalkSucceeds(const std::string& root) {
    AprPool pool;
    svn_client_ctx_t* context = nullptr;
    svn_error_clear(svn_client_create_context2(&context, nullptr, pool.get()));
    svn_revnum_t resultRevision = SVN_INVALID_REVNUM;
    svn_opt_revision_t revision{};
    revision.kind = svn_opt_revision_unspecified;
    const SvnError failed(svn_client_status6(
        &resultRevision, context, root.c_str(), &revision, svn_depth_immediates, TRUE, FALSE, TRUE, TRUE, FALSE, TRUE,
        nullptr, [](void*, const char*, const svn_client_status_t*, apr_pool_t*) -> svn_error_t* { return nullptr; },
        nullptr, pool.get()));
    return !failed;
}

}  // namespace tarnwick::test
