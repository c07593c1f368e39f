/*
 * Supports the folder status tests from two sides: it turns cache entries into values a test can
 * compare and print, and it brings in other processes. The child roles are registered by name as
 * static objects, and the helpers start them through RoleCommand with that same name, so both
 * spellings must match. The holders share one protocol: the child prints "held", the constructor
 * blocks until it has read that line, and closing the child's input ends the hold. The remaining
 * functions look at this process's open files, set a registry value and run a bare Subversion
 * status walk.
 */
#include "tests/status/status_test_support.h"

#include <gtest/gtest.h>
#include <svn_client.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "paths/encoding.h"
#include "paths/svn_raii.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace tarnwick::test {

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{status " << seen.status << ", author \"" << seen.author << "\", shortUrl \"" << seen.shortUrl
         << "\", lockOwner \"" << seen.lockOwner << "\"}";
}

Seen SeenOf(const FolderStatusEntry& entry) { return {entry.status, entry.author, entry.shortUrl, entry.lockOwner}; }

// With root "/wc", "a/b" gives "/wc/a/b"; an empty `relative` gives "/wc" without a trailing
// slash.
CWorkingCopyPath PathOf(const std::string& root, const std::string& relative) {
    return CWorkingCopyPath(Utf8ToUtf16(relative.empty() ? root : root + "/" + relative));
}

namespace {

const ChildRole kHoldMutex("hold mutex", [](const ChildArguments& arguments) {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, Utf16(arguments.at(0)).c_str());
    // std::endl flushes; without it the line could stay in the pipe's buffer while the parent
    // waits for it.
    std::cout << (mutex != nullptr ? "held" : "not held") << std::endl;
    // Blocks until the parent closes this input, which keeps the mutex handle open for exactly
    // that long.
    for (std::string ignored; std::getline(std::cin, ignored);) {
    }
    return mutex != nullptr && CloseHandle(mutex) ? 0 : 1;
});

const ChildRole kSignalInvalidation("signal invalidation", [](const ChildArguments&) {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    const bool signalled = event != nullptr && SetEvent(event);
    CloseHandle(event);
    return signalled ? 0 : 1;
});

// Each entry of /proc/self/fd is a link to the file behind that descriptor. A descriptor may close
// between listing and reading; `gone` takes that error instead of an exception.
bool ThisProcessHasOpen(const std::filesystem::path& wanted) {
    std::error_code error;
    for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(descriptor.path(), gone) == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

MutexHolder::MutexHolder(const std::string& name) : m_holder(RoleCommand("hold mutex", {name})) {
    EXPECT_EQ(m_holder.ReadLine(), "held") << "the other process could not create the mutex " << name;
}

MutexHolder::~MutexHolder() {
    m_holder.CloseInput();
    EXPECT_EQ(m_holder.Wait(), 0);
}

DatabaseHolder::DatabaseHolder(const std::string& path) : m_sqlite({"sqlite3", path}) {
    EXPECT_TRUE(m_sqlite.Write("BEGIN EXCLUSIVE;\n.print held\n"));
    EXPECT_EQ(m_sqlite.ReadLine(), "held") << "sqlite3 could not hold " << path;
}

// After an explicit Release this runs the same steps again, so CloseInput and Wait have to bear a
// second call.
DatabaseHolder::~DatabaseHolder() { Release(); }

void DatabaseHolder::Release() {
    // sqlite3 rolls back and lets go when its input ends.
    m_sqlite.CloseInput();
    m_sqlite.Wait();
}

bool ThisProcessOpens(const std::string& path, std::chrono::milliseconds bound) {
    std::error_code error;
    // The links in /proc show resolved paths, so a symlink in `path` would otherwise never match.
    const std::filesystem::path wanted = std::filesystem::canonical(path, error);
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    // Looks at least once, even with a bound of zero. It yields rather than sleeps because the
    // file may be open only briefly.
    while (!ThisProcessHasOpen(wanted)) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

bool SignalInvalidationFromAnotherProcess() { return ChildProcess(RoleCommand("signal invalidation")).Wait() == 0; }

void SetBlockStatus(DWORD value) {
    char line[64];
    // A value of 1 becomes dword:00000001, the eight hex digits of the .reg format.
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
    // Asks for all entries, ignored ones included, without contacting the repository. The callback
    // drops every entry, as only the error counts here.
    const SvnError failed(svn_client_status6(
        &resultRevision, context, root.c_str(), &revision, svn_depth_immediates, TRUE, FALSE, TRUE, TRUE, FALSE, TRUE,
        nullptr, [](void*, const char*, const svn_client_status_t*, apr_pool_t*) -> svn_error_t* { return nullptr; },
        nullptr, pool.get()));
    return !failed;
}

}  // namespace tarnwick::test
