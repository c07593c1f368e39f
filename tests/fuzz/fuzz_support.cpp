/*
 * Cuts a raw input into steps, words and UTF-16 text, and does the file, process and waiting work
 * around the targets. The decoding functions accept input of every length, the empty one included,
 * and the payloads they hand out are views into the caller's bytes, which must outlive them.
 * Set-up trouble ends in Abort and a broken property in Fail, so the message on standard error
 * tells the two apart.
 */
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tarnwick::fuzz {
namespace {

std::string ScratchParent() {
    // Files written at every input cost a disk write each elsewhere.
    if (access("/dev/shm", W_OK | X_OK) == 0) {
        return "/dev/shm";
    }
    // A relative or empty TMPDIR is passed over for /tmp, so the scratch path does not depend on
    // the current folder.
    const char* temporary = std::getenv("TMPDIR");
    return temporary != nullptr && *temporary == '/' ? temporary : "/tmp";
}

[[noreturn]] void Abort(const std::string& why) {
    std::fprintf(stderr, "fuzz set-up: %s\n", why.c_str());
    std::abort();
}

}  // namespace

void Fail(const char* file, int line, const char* property) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
    std::abort();
}

std::optional<Step> Steps::Next() {
    if (m_rest.empty()) {
        return std::nullopt;
    }
    // With only one or two bytes left, the first is still the operation, the length stays 0 and
    // the other byte is dropped. The bytes 05 04 00 61 62 give operation 5 and, as only two of the
    // four promised bytes exist, the payload 61 62.
    const std::uint8_t op = m_rest[0];
    std::size_t length = 0;
    if (m_rest.size() >= 3) {
        length = m_rest[1] | static_cast<std::size_t>(m_rest[2]) << 8;
    }
    m_rest = m_rest.subspan(std::min<std::size_t>(3, m_rest.size()));
    const Bytes payload = m_rest.first(std::min(length, m_rest.size()));
    m_rest = m_rest.subspan(payload.size());
    return Step{op, payload};
}

std::u16string Utf16Units(Bytes bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    }
    return units;
}

std::uint32_t LeadingWord(Bytes bytes) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        word |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return word;
}

Bytes AfterLeadingWord(Bytes bytes) { return bytes.subspan(std::min<std::size_t>(4, bytes.size())); }

ScratchFolder::ScratchFolder() {
    std::string pattern = ScratchParent() + "/tarnwick-fuzz-XXXXXX";
    // mkdtemp replaces the six X's in place, so the pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        Abort("cannot make a scratch folder in " + ScratchParent());
    }
    m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string RunOrAbort(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        Abort("no pipe for " + argv.front());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> entries(environment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);  // the first of two same names wins
    }
    // Both lists point into argv and entries, so neither may change before the spawn.
    std::vector<char*> arguments;
    std::vector<char*> variables;
    for (const auto& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    for (const auto& entry : entries) {
        variables.push_back(const_cast<char*>(entry.c_str()));
    }
    arguments.push_back(nullptr);
    variables.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, argv.front().c_str(), &actions, nullptr, arguments.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the loop below, or read would never
    // report the end of the output.
    close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(output[0]);
    int status = 0;
    // The child is waited for only after its output is drained, so it cannot block on a full pipe.
    // Its number is valid only if the spawn succeeded, hence the order of the tests.
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Abort(argv.front() + " failed");
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string MakeSampleWorkingCopy(const ScratchFolder& folder) {
    return RunOrAbort({TARNWICK_SOURCE_DIR "/scripts/make-sample-working-copy"}, {"TMPDIR=" + folder.Path()});
}

bool WaitReadable(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounding up turns a remaining 0.4 ms into 1 rather than a poll that returns at once; the
        // floor of 0 matters because poll takes a negative limit as endless.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int count = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (count >= 0 || errno != EINTR) {
            return count == 1;
        }
    }
}

void WriteFileOrAbort(const std::string& path, Bytes content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // The flush brings out buffered write errors, and a file that did not open fails here too.
    if (!file.flush()) {
        Abort("cannot write " + path);
    }
}

std::string ReadFileOrAbort(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Abort("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace tarnwick::fuzz
