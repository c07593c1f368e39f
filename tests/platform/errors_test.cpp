// The errors a caller sees when a system call under a platform function
// fails: each row makes one call fail with one errno through the fault table
// and runs a real platform function over it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/posix.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using platform::testing::Syscall;
using tarnwick::test::TempDir;
using tarnwick::test::WindowsForm;

// The platform functions that the rows run; between them they reach the system calls the table
// makes fail.
enum class Operation { LookUp, WriteSetting, OpenPipe };

// Used only to label a failing row in the trace.
const char* NameOf(Operation operation) {
    switch (operation) {
    case Operation::LookUp: return "GetFileAttributesExW";
    case Operation::WriteSetting: return "WritePrivateProfileStringA";
    case Operation::OpenPipe: return "CreateFileW";
    }
    // Reached only for a value outside the enumeration, as each enumerator returns above.
    return "";
}

// Runs the operation on real items of `dir`; false when it failed.
bool Perform(Operation operation, const TempDir& dir) {
    switch (operation) {
    case Operation::LookUp: {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // This function takes a wide path in Windows form, while the setting below is written
        // through the path as the system has it.
        return GetFileAttributesExW(WindowsForm(dir / "settings.ini").c_str(), GetFileExInfoStandard, &data) != FALSE;
    }
    case Operation::WriteSetting:
        // The section and key already exist with the value "old", so this replaces a setting in an
        // existing file. The rows make its open, mkstemp, write and renameat2 calls fail, one per
        // row.
        return WritePrivateProfileStringA("S", "k", "v", (dir / "settings.ini").c_str()) != FALSE;
    case Operation::OpenPipe: {
        // No server for this pipe is started here, so a failed open alone says little. The
        // expected error and the call count in the test tie the failure to its row.
        HANDLE pipe = CreateFileW(u"\\\\.\\pipe\\errors-test", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            return false;
        }
        // Runs only on success, so after a failure no further call gets between the error and the
        // test's GetLastError.
        CloseHandle(pipe);
        return true;
    }
    }
    return false;
}

TEST(Errors, AFailedSystemCallReportsItsWindowsError) {
    // A row reads: while `operation` runs, `call` fails with `error`, and the caller must find
    // `expected` in GetLastError. With Write and ENOSPC, WritePrivateProfileStringA returns FALSE,
    // Perform returns false and the last error is ERROR_DISK_FULL. The file looked up does exist,
    // so even ERROR_FILE_NOT_FOUND comes from the fault and not from the disk.
    const struct {
        Operation operation;
        Syscall call;
        int error;
        DWORD expected;
    } cases[] = {
        {Operation::LookUp, Syscall::Lstat, ENOENT, ERROR_FILE_NOT_FOUND},
        {Operation::LookUp, Syscall::Lstat, EACCES, ERROR_ACCESS_DENIED},
        {Operation::LookUp, Syscall::Lstat, ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {Operation::LookUp, Syscall::Lstat, ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {Operation::LookUp, Syscall::Lstat, EIO, ERROR_IO_DEVICE},
        {Operation::LookUp, Syscall::Lstat, ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {Operation::WriteSetting, Syscall::Open, EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {Operation::WriteSetting, Syscall::Mkstemp, ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {Operation::WriteSetting, Syscall::Mkstemp, EROFS, ERROR_WRITE_PROTECT},
        {Operation::WriteSetting, Syscall::Write, ENOSPC, ERROR_DISK_FULL},
        {Operation::WriteSetting, Syscall::Write, EDQUOT, ERROR_DISK_FULL},
        {Operation::WriteSetting, Syscall::Write, EFBIG, ERROR_FILE_TOO_LARGE},
        {Operation::WriteSetting, Syscall::Renameat2, EXDEV, ERROR_NOT_SAME_DEVICE},
        {Operation::WriteSetting, Syscall::Renameat2, EBUSY, ERROR_SHARING_VIOLATION},
        {Operation::WriteSetting, Syscall::Renameat2, EISDIR, ERROR_ACCESS_DENIED},
        {Operation::WriteSetting, Syscall::Renameat2, ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {Operation::OpenPipe, Syscall::Connect, ECONNREFUSED, ERROR_FILE_NOT_FOUND},
        {Operation::OpenPipe, Syscall::Connect, EAGAIN, ERROR_PIPE_BUSY},
        {Operation::OpenPipe, Syscall::Connect, ETIMEDOUT, ERROR_SEM_TIMEOUT},
        {Operation::OpenPipe, Syscall::Socket, EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {Operation::OpenPipe, Syscall::Connect, ECONNABORTED, ERROR_BROKEN_PIPE},
        // No Windows error stands for these: each keeps its errno.
        {Operation::LookUp, Syscall::Lstat, EOVERFLOW, platform::ErrorCarryingErrno(EOVERFLOW)},
        {Operation::OpenPipe, Syscall::Connect, ENETDOWN, platform::ErrorCarryingErrno(ENETDOWN)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.operation)) + " with " + strerrordesc_np(c.error));
        // A folder for each row, so that whatever a failed write leaves behind cannot reach the
        // next one.
        TempDir dir;
        tarnwick::test::WriteFile(dir / "settings.ini", "[S]\nk=old\n");
        // Opened only after the settings file is written, so that a failing open or write is met
        // by the operation and not by the setup.
        platform::testing::FaultScope faults;
        faults.Fail(c.call, c.error);
        EXPECT_FALSE(Perform(c.operation, dir));
        // Read straight after the operation, since a later platform call could replace the last
        // error.
        EXPECT_EQ(GetLastError(), c.expected);
        EXPECT_GT(faults.Calls(c.call), 0u);  // the row's call was reached
    }
}

}  // namespace
