// The plugin's six columns and how texts go into the host's buffers.
#pragma once

#include <array>

#include "plugin/content_plugin.h"

namespace tarnwick {

struct FieldDefinition {
    const char* name;
    int type;
    const char* units;
};

// The position is the field index the host passes.
inline constexpr std::array<FieldDefinition, 6> kFieldTable{{
    {"SVN Author", ft_string, ""},
    {"SVN Lock owner", ft_string, ""},
    {"SVN Prop Status", ft_string, ""},
    {"SVN Revision", ft_numeric_32, ""},
    {"SVN Text Status", ft_string, ""},
    {"SVN Short URL", ft_string, ""},
}};

enum FieldIndex : int {
    kFieldAuthor = 0,
    kFieldLockOwner = 1,
    kFieldPropStatus = 2,
    kFieldRevision = 3,
    kFieldTextStatus = 4,
    kFieldShortUrl = 5,
};

// At most maxlen - 1 bytes of `text` and a zero byte; nothing for a buffer
// without room for the zero byte.
void CopyText(const char* text, char* buffer, int maxlen);

}  // namespace tarnwick
