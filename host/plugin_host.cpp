/*
 * Takes a content plugin through the calls a file manager makes: load it, hand it a settings file,
 * list its fields, then ask for one value per path and field. The constructor checks the two entry
 * points that reading values depends on and records a failure in m_error. Fields() and Value()
 * call them unchecked, so they need Loaded() to be true.
 */
#include "host/plugin_host.h"

#include <cstring>

#include "platform/utf.h"

namespace tarnwick::host {
namespace {

// What Double Commander passes on Linux.
constexpr int kValueBufferBytes = 2049;
constexpr int kDetectStringBytes = 2048;

}  // namespace

PluginHost::PluginHost(const std::string& libraryPath) : m_library(libraryPath) {
    if (!m_library.Loaded()) {
        m_error = m_library.Error();
    } else if (m_library.GetSupportedField == nullptr || m_library.GetValueW == nullptr) {
        m_error = libraryPath + " is not a content plugin (ContentGetSupportedField or ContentGetValueW missing)";
    }
}

PluginHost::~PluginHost() {
    // The unloading call is paired with a Start that reached the plugin. m_library is still loaded
    // here, since members are destroyed after this body.
    if (m_started && m_library.PluginUnloading != nullptr) {
        m_library.PluginUnloading();
    }
}

std::string PluginHost::DetectString() const {
    char text[kDetectStringBytes] = {};
    if (m_library.GetDetectString == nullptr) {
        return {};
    }
    m_library.GetDetectString(text, sizeof text);
    return std::string(text, strnlen(text, sizeof text));
}

void PluginHost::Start(const std::string& settingsFile) { m_started = m_library.Start(settingsFile); }

std::vector<Field> PluginHost::Fields() const {
    std::vector<Field> fields;
    char name[256];
    char units[256];
    // The plugin ends the list itself; asking from 0 upwards makes a field's position in the
    // result equal its index.
    for (int index = 0;; ++index) {
        const int type = m_library.GetSupportedField(index, name, units, sizeof name);
        if (type == ft_nomorefields) {
            break;
        }
        fields.push_back({index, name, type});
    }
    return fields;
}

Cell PluginHost::Value(const std::string& path, const Field& field) const {
    // The plugin may write into the name, so it gets a copy of its own.
    std::u16string name = platform::Utf16(path);
    char buffer[kValueBufferBytes] = {};
    const int result = m_library.GetValueW(name.data(), field.index, 0, buffer, sizeof buffer, 0);
    switch (result) {
    case ft_string: return std::string(buffer, strnlen(buffer, sizeof buffer));
    case ft_numeric_32: {
        // Copied bytewise because a char buffer need not be aligned for an integer.
        std::int32_t number;
        std::memcpy(&number, buffer, sizeof number);
        return std::int64_t{number};
    }
    // Value types other than these two also end up here, as their result code.
    default: return NoValue{result};
    }
}

}  // namespace tarnwick::host
