// Private-profile (INI) files: what this system needs beyond the Windows
// functions declared in platform/windows.h.
#pragma once

#include <span>

#include "platform/windows.h"

namespace platform {

struct ProfileKey {
    LPCSTR key;
    LPCSTR value;
};

// Sets several keys of one section as WritePrivateProfileStringA sets one,
// in a single read-change-replace pass: the file is replaced at most once,
// so completing many keys gives other programs' writes one short window
// instead of one per key.
BOOL WritePrivateProfileKeys(LPCSTR section, std::span<const ProfileKey> keys, LPCSTR fileName);

}  // namespace platform
