/*
 * Builds the surroundings a test works in and takes them down again: temporary folders,
 * environment values, and a Subversion repository with a working copy. Commands go through Run,
 * which uses ChildProcess; RunOrFail adds a test failure for a nonzero result. SvnSandbox keeps
 * repository and working copy in its TempDir, so both go when it does.
 */
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace tarnwick::test {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so the text must be writable and holds the final path
    // afterwards.
    std::string pattern = "/tmp/tarnwick-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only or inaccessible folders behind.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Rights are added before the iterator steps into the folder, which it could not open
        // otherwise. Links are left out because the change would reach their targets, possibly
        // outside this folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(m_path, ignored);
}

std::string DeepFolder(const TempDir& dir, std::size_t length) {
    std::string folder = dir.Path();
    // Each round adds 41 bytes. From a 25-byte TempDir path and a length of 108 it goes 66, 107,
    // 148, so the result can exceed the request by up to 40.
    while (folder.size() < length) {
        folder += "/" + std::string(40, 'd');
    }
    std::filesystem::create_directories(folder);
    return folder;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)) {
    const char* previous = std::getenv(m_name.c_str());
    // Keeps a variable that was set but empty apart from one that was not set. The value is copied
    // before setenv, which may invalidate the pointer from getenv.
    m_hadValue = previous != nullptr;
    m_previous = m_hadValue ? previous : "";
    if (value) {
        setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_hadValue) {
        setenv(m_name.c_str(), m_previous.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

CommandResult Run(const std::vector<std::string>& argv) {
    ChildProcess command(argv, {.output = ChildOptions::Output::PipeWithErrors});
    // A command that reads its input gets the end at once instead of waiting for text.
    command.CloseInput();
    // Read before waiting: a child with more output than the pipe holds would block and never end.
    std::string output = command.ReadAll();
    // -1 stands for a command that did not start or had not ended in time; the latter is killed as
    // `command` goes out of scope.
    return {command.Wait().value_or(-1), std::move(output)};
}

std::string RunOrFail(const std::vector<std::string>& argv) {
    auto result = Run(argv);
    if (result.exitCode != 0) {
        std::string line;
        for (const auto& a : argv) {
            line += a + " ";
        }
        // The failure does not stop the test, and the output is still returned.
        ADD_FAILURE() << "command failed (" << result.exitCode << "): " << line << "\n" << result.output;
    }
    return result.output;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

SvnSandbox::SvnSandbox() {
    const std::string repo = m_dir / "repo";
    RunOrFail({"svnadmin", "create", repo});
    // Let tests set locks and revision properties as other users.
    WriteFile(repo + "/hooks/pre-revprop-change", "#!/bin/sh\nexit 0\n");
    // Subversion refuses changes to revision properties unless this hook exists, is executable and
    // succeeds.
    std::filesystem::permissions(repo + "/hooks/pre-revprop-change", std::filesystem::perms::owner_all);
    m_url = "file://" + repo;
    m_wc = m_dir / "wc";
    RunOrFail({"svn", "checkout", "--quiet", "--non-interactive", m_url, m_wc});
}

SvnSandbox::SvnSandbox(const std::vector<std::string>& committed, const std::string& author) : SvnSandbox() {
    for (const auto& file : committed) {
        AddFile(file);
    }
    Commit("files", author);
}

std::string SvnSandbox::Svn(std::vector<std::string> arguments, const std::string& user) {
    // A UTF-8 locale lets tests use non-ASCII names and authors.
    std::vector<std::string> argv{"env",
                                  "LC_ALL=C.UTF-8",
                                  "svn",
                                  "--non-interactive",
                                  "--username",
                                  user,
                                  "--config-option",
                                  "config:miscellany:use-commit-times=no"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunOrFail(argv);
}

// The parent folder must already exist and be under version control.
void SvnSandbox::AddFile(const std::string& relative, const std::string& content) {
    WriteFile(WcPath(relative), content);
    Svn({"add", "--quiet", WcPath(relative)});
}

void SvnSandbox::AddFolder(const std::string& relative) {
    std::filesystem::create_directories(WcPath(relative));
    // Adds the folder without its contents. Parents that create_directories had to make are not
    // added, so add those first.
    Svn({"add", "--quiet", "--depth", "empty", WcPath(relative)});
}

void SvnSandbox::Commit(const std::string& message, const std::string& user) {
    Svn({"commit", "--quiet", "-m", message, m_wc}, user);
    // A commit raises just the committed items to the new revision. The update brings the rest of
    // the working copy to it as well.
    Svn({"update", "--quiet", m_wc}, user);
}

}  // namespace tarnwick::test
