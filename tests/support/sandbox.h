// Real things for tests to work on: temporary folders, commands, and
// Subversion repositories with working copies made by svnadmin and svn.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A folder inside `dir`, made with its parents, whose path has at least
// `length` bytes: deeper than a local socket's address can name (107 bytes)
// for any length above that.
std::string DeepFolder(const TempDir& dir, std::size_t length);

// Sets an environment variable (or, without a value, takes it away) for as
// long as it lives, then restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_hadValue;
    std::string m_previous;
};

struct CommandResult {
    int exitCode;
    std::string output;  // standard output and standard error together
};

// Runs argv[0] with the given arguments (no shell) and collects its output.
CommandResult Run(const std::vector<std::string>& argv);
// Runs and fails the current test when the command fails.
std::string RunOrFail(const std::vector<std::string>& argv);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// A repository and a checked-out working copy of it, in a TempDir.
class SvnSandbox {
public:
    SvnSandbox();
    // With the files `committed` (each holding "text\n") committed by `author`.
    explicit SvnSandbox(const std::vector<std::string>& committed, const std::string& author = "alice");
    const std::string& Root() const { return m_dir.Path(); }
    const std::string& RepositoryUrl() const { return m_url; }
    const std::string& WorkingCopy() const { return m_wc; }
    std::string WcPath(const std::string& relative) const { return m_wc + "/" + relative; }

    // svn with --non-interactive and a given author name for commits.
    std::string Svn(std::vector<std::string> arguments, const std::string& user = "alice");
    void AddFile(const std::string& relative, const std::string& content = "text\n");
    void AddFolder(const std::string& relative);
    void Commit(const std::string& message = "change", const std::string& user = "alice");

private:
    TempDir m_dir;
    std::string m_url;
    std::string m_wc;
};

}  // namespace tarnwick::test
