/*
 * Copies a C string into a caller's buffer, cutting it by bytes so that the terminating zero still
 * fits.
 */
#include "plugin/field_table.h"

#include <cstring>

namespace tarnwick {

void CopyText(const char* text, char* buffer, int maxlen) {
    if (buffer == nullptr || maxlen <= 0) {
        return;
    }
    const std::size_t room = static_cast<std::size_t>(maxlen) - 1;
    const std::size_t length = strnlen(text, room);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace tarnwick
