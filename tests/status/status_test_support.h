// Helpers for the folder status cache tests: readable entries, paths of
// sandbox items, and second processes that hold or signal named objects or
// a working copy's database.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "paths/working_copy_path.h"
#include "platform/windows.h"
#include "status/folder_status.h"
#include "tests/support/child_process.h"

namespace tarnwick::test {

// An entry with its texts copied, to compare and print.
struct Seen {
    std::int32_t status;
    std::string author;
    std::string shortUrl;
    std::string lockOwner;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& seen, std::ostream* out);
Seen SeenOf(const FolderStatusEntry& entry);

// The item `relative` (slash-separated, "" for `root` itself) under `root`.
CWorkingCopyPath PathOf(const std::string& root, const std::string& relative);

// Another process holding the named mutex `name` until this object goes.
class MutexHolder {
public:
    explicit MutexHolder(const std::string& name);
    ~MutexHolder();
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

private:
    ChildProcess m_holder;
};

// Another process holding the SQLite database `path` in an exclusive
// transaction, as a Subversion command does while it changes a working copy,
// until Release or destruction.
class DatabaseHolder {
public:
    explicit DatabaseHolder(const std::string& path);
    ~DatabaseHolder();
    DatabaseHolder(const DatabaseHolder&) = delete;
    DatabaseHolder& operator=(const DatabaseHolder&) = delete;
    void Release();

private:
    ChildProcess m_sqlite;
};

// Whether a thread of this process has the file `path` open, or opens it
// before `bound` has passed.
bool ThisProcessOpens(const std::string& path, std::chrono::milliseconds bound);

// Sets the named invalidation event from another process, as a program that
// changed a working copy does; true when it could.
bool SignalInvalidationFromAnotherProcess();

// Writes TortoiseSVN's BlockStatus value into this test binary's registry file.
void SetBlockStatus(DWORD value);

// A status walk of `root` as the library does it on this thread's locale.
bool PlainStatusWalkSucceeds(const std::string& root);

}  // namespace tarnwick::test
