/*
 * Lists a folder's direct items by one search, with UTF-8 names; a failure at the start or midway
 * gives nullopt and the system's message, not a partial list.
 */
#include "platform/folder_listing.h"

#include <system_error>

#include "long_name.h"
#include "platform/utf.h"
#include "platform/windows.h"

namespace platform {
std::optional<std::vector<FolderItem>> ListFolder(const std::string& path, std::string& error) {
    std::u16string pattern = windows::LongName(path);
    // `C:\` becomes `C:\*` and `C:\a` becomes `C:\a\*`, without a doubled backslash.
    pattern += pattern.ends_with(u'\\') ? u"*" : u"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.c_str()), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = std::system_category().message(static_cast<int>(GetLastError()));
        return std::nullopt;
    }
    std::vector<FolderItem> items;
    do {
        const std::u16string name = reinterpret_cast<const char16_t*>(found.cFileName);
        if (name != u"." && name != u"..") {
            items.push_back({Utf8(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        }
    } while (FindNextFileW(search, &found));
    // Read before FindClose can change it: FindNextFileW returns FALSE both at the end and on
    // failure, and only this code tells them apart.
    const DWORD ended = GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        error = std::system_category().message(static_cast<int>(ended));
        return std::nullopt;
    }
    return items;
}

}  // namespace platform
