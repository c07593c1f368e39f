/*
 * Answers which columns exist and what one of them holds for a file. A value request first makes
 * sure the item exists, then asks the status cache link for its status codes and revision, and
 * takes author, lock owner and short URL from the folder status cache. The 8-bit entry point just
 * widens the name and calls the wide one. Without the two sources that StartPlugin creates, a
 * request that gets as far as needing them ends in the file error.
 */
#include <cstring>

#include "paths/working_copy_path.h"
#include "platform/posix.h"
#include "platform/windows.h"
#include "plugin/field_table.h"
#include "plugin/plugin.h"
#include "plugin/status_names.h"
#include "status/folder_status.h"
#include "status/remote_cache_link.h"

namespace tarnwick {
namespace {

constexpr int kAnsiNameUnits = MAX_PATH;

// Changes the caller's buffer in place: "c:/a" becomes "C:/a", while a name starting with a slash,
// or an empty one, stays as it is.
void UppercaseAsciiFirstLetter(char16_t* fileName) {
    if (fileName[0] >= u'a' && fileName[0] <= u'z') {
        fileName[0] = static_cast<char16_t>(fileName[0] - u'a' + u'A');
    }
}

// Looks the item up in the folder status cache and copies the requested text
// while the cache still owns it.
void CopyEntryText(CWorkingCopyPath& path, bool isFolder, int fieldIndex, char* value, int maxlen) {
    g_folderStatus->WithItemEntry(path, isFolder, [&](const FolderStatusEntry& entry) {
        switch (fieldIndex) {
        case kFieldAuthor: CopyText(entry.author, value, maxlen); break;
        case kFieldLockOwner: CopyText(entry.lockOwner, value, maxlen); break;
        case kFieldShortUrl: CopyText(entry.shortUrl, value, maxlen); break;
        // The remaining columns are filled by GetValueW from the reply, so the buffer stays
        // untouched here.
        default: break;
        }
    });
}

}  // namespace

int GetSupportedField(int fieldIndex, char* fieldName, char* units, int maxlen) {
    if (fieldIndex < 0 || fieldIndex >= static_cast<int>(kFieldTable.size())) {
        return ft_nomorefields;
    }
    const FieldDefinition& field = kFieldTable[static_cast<std::size_t>(fieldIndex)];
    CopyText(field.name, fieldName, maxlen);
    CopyText(field.units, units, maxlen);
    return field.type;
}

int GetValueW(char16_t* fileName, int fieldIndex, void* value, int maxlen, int flags) {
    if (fileName == nullptr) {
        return ft_fileerror;
    }
    UppercaseAsciiFirstLetter(fileName);
    char* text = static_cast<char*>(value);
    // Answered before any file or cache lookup, so the host gets control back at once. CopyText
    // accepts a null buffer, which is why the null check can follow.
    if (flags & CONTENT_DELAYIFSLOW) {
        CopyText("", text, maxlen);
        return ft_delayed;
    }

    if (value == nullptr) {
        return ft_fileerror;
    }
    // The host names items the POSIX way, where a backslash belongs to the
    // name; everything below works on the Windows form.
    const std::u16string windowsName = platform::WindowsFormFromPosix(std::u16string_view(fileName));
    // One lookup serves twice: it proves that the item exists and supplies the attributes that
    // later tell a folder from a file.
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(windowsName.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return ft_fileerror;
    }
    FindClose(search);
    if (!g_cacheLink || !g_folderStatus) {
        return ft_fileerror;
    }

    CWorkingCopyPath path(windowsName);
    protocol::CacheStatusResponse reply{};
    if (!g_cacheLink->QueryItemStatus(path, reply)) {
        return ft_fileerror;
    }
    const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CopyEntryText(path, isFolder, fieldIndex, text, maxlen);

    switch (fieldIndex) {
    case kFieldPropStatus: CopyText(StatusName(reply.propStatus), text, maxlen); break;
    case kFieldTextStatus: CopyText(StatusName(reply.textStatus), text, maxlen); break;
    case kFieldRevision:
        // Four bytes whatever the size, but never into a buffer the host says has no room.
        if (maxlen > 0) {
            std::memcpy(value, &reply.revision, sizeof reply.revision);
        }
        break;
    case kFieldAuthor:
    case kFieldLockOwner:
    case kFieldShortUrl: break;
    // An unknown index is turned away only here, after the lookups. The table access below
    // therefore sees just 0 to 5.
    default: return ft_nosuchfield;
    }
    return kFieldTable[static_cast<std::size_t>(fieldIndex)].type;
}

int GetValueA(const char* fileName, int fieldIndex, void* value, int maxlen, int flags) {
    char16_t wideName[kAnsiNameUnits];
    // The length -1 converts the terminating zero too, so name and zero must fit in MAX_PATH
    // units. A longer name makes the conversion return 0 and ends in the file error instead of
    // being cut.
    if (fileName == nullptr || MultiByteToWideChar(CP_ACP, 0, fileName, -1, wideName, kAnsiNameUnits) == 0) {
        return ft_fileerror;
    }
    return GetValueW(wideName, fieldIndex, value, maxlen, flags);
}

}  // namespace tarnwick
