#include "platform/profile.h"

namespace platform {

// Windows writes a profile key at a time; the first failure ends the write.
BOOL WritePrivateProfileKeys(LPCSTR section, std::span<const ProfileKey> keys, LPCSTR fileName) {
    for (const ProfileKey& key : keys) {
        if (!WritePrivateProfileStringA(section, key.key, key.value, fileName)) {
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace platform
