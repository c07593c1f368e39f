#include "errors.h"

#include <cerrno>

#include "platform/posix.h"

namespace platform {
namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}  // namespace

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;  // no server listens on the pipe
    case EAGAIN: return ERROR_PIPE_BUSY;
    case EPIPE:
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case ENOTCONN: return ERROR_PIPE_NOT_CONNECTED;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOSPC:
    // A quota is a disk that is full for this user: the same remedy, and the
    // one error callers look for when a write runs out of room.
    case EDQUOT: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EIO: return ERROR_IO_DEVICE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_ACCESS_DENIED;  // as when Windows opens a folder as a file
    case ECONNABORTED: return ERROR_BROKEN_PIPE;
    default: return ErrorCarryingErrno(error);
    }
}

BOOL FailWithErrno() {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
}

}  // namespace platform

DWORD GetLastError() { return platform::t_lastError; }

void SetLastError(DWORD error) { platform::t_lastError = error; }
