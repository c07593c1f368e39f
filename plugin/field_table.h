// The plugin's six columns and how texts go into the host's buffers.
#pragma once

#include <array>

namespace tarnwick {

struct FieldDefinition {
    const char* name;
    int type;
    const char* units;
};

constexpr int kFieldTypeNumeric32 = 1;
constexpr int kFieldTypeString = 8;

// The position is the field index the host passes.
inline constexpr std::array<FieldDefinition, 6> kFieldTable{{
    {"SVN Author", kFieldTypeString, ""},
    {"SVN Lock owner", kFieldTypeString, ""},
    {"SVN Prop Status", kFieldTypeString, ""},
    {"SVN Revision", kFieldTypeNumeric32, ""},
    {"SVN Text Status", kFieldTypeString, ""},
    {"SVN Short URL", kFieldTypeString, ""},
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
