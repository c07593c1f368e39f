// A content plugin with one column, "Path": the name the host handed to
// ContentGetValueW, as UTF-8. It shows exactly which name a host passes for
// each item, where the real plugin's columns would need a status cache.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/utf.h"
#include "plugin/content_plugin.h"

#ifdef _WIN32
#define ECHO_EXPORT extern "C" __declspec(dllexport)
#else
#define ECHO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ECHO_EXPORT int ContentGetSupportedField(int fieldIndex, char* fieldName, char* units, int maxlen) {
    if (fieldIndex != 0) {
        return ft_nomorefields;
    }
    std::snprintf(fieldName, static_cast<std::size_t>(maxlen), "%s", "Path");
    std::snprintf(units, static_cast<std::size_t>(maxlen), "%s", "");
    return ft_string;
}

ECHO_EXPORT int ContentGetValueW(char16_t* fileName, int fieldIndex, int, void* fieldValue, int maxlen, int) {
    if (fieldIndex != 0) {
        return ft_nosuchfield;
    }
    const std::string name = platform::Utf8(fileName);
    if (name.size() >= static_cast<std::size_t>(maxlen)) {
        return ft_fileerror;
    }
    std::memcpy(fieldValue, name.c_str(), name.size() + 1);
    return ft_string;
}
