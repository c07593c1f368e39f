#include "host/plugin_host.h"

#include <cstring>
#include <dlfcn.h>

#include "platform/utf.h"

namespace tarnwick::host {
namespace {

// What Double Commander passes on Linux.
constexpr int kValueBufferBytes = 2049;
constexpr int kDetectStringBytes = 2048;

}  // namespace

PluginHost::PluginHost(const std::string& libraryPath) {
    // Kept mapped after dlclose: the plugin's process-wide tables live as
    // long as the process.
    m_library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_library == nullptr) {
        m_error = dlerror();
        return;
    }
    m_getSupportedField = reinterpret_cast<ContentGetSupportedFieldFn>(dlsym(m_library, "ContentGetSupportedField"));
    m_getValueW = reinterpret_cast<ContentGetValueWFn>(dlsym(m_library, "ContentGetValueW"));
    m_setDefaultParams = reinterpret_cast<ContentSetDefaultParamsFn>(dlsym(m_library, "ContentSetDefaultParams"));
    m_pluginUnloading = reinterpret_cast<ContentPluginUnloadingFn>(dlsym(m_library, "ContentPluginUnloading"));
    if (m_getSupportedField == nullptr || m_getValueW == nullptr) {
        m_error = libraryPath + " is not a content plugin (ContentGetSupportedField or ContentGetValueW missing)";
        dlclose(m_library);
        m_library = nullptr;
    }
}

PluginHost::~PluginHost() {
    if (m_library == nullptr) {
        return;
    }
    if (m_started && m_pluginUnloading != nullptr) {
        m_pluginUnloading();
    }
    dlclose(m_library);
}

std::string PluginHost::DetectString() const {
    const auto detect = reinterpret_cast<ContentGetDetectStringFn>(dlsym(m_library, "ContentGetDetectString"));
    char text[kDetectStringBytes] = {};
    if (detect == nullptr) {
        return {};
    }
    detect(text, sizeof text);
    return std::string(text, strnlen(text, sizeof text));
}

std::vector<std::string> PluginHost::MissingExports() const {
    std::vector<std::string> missing;
    for (const char* name : {"ContentGetDetectString", "ContentGetSupportedField", "ContentGetValue",
                             "ContentGetValueW", "ContentSetDefaultParams", "ContentStopGetValue",
                             "ContentPluginUnloading"}) {
        if (dlsym(m_library, name) == nullptr) {
            missing.push_back(name);
        }
    }
    return missing;
}

void PluginHost::Start(const std::string& settingsFile) {
    if (m_setDefaultParams == nullptr) {
        return;
    }
    ContentDefaultParamStruct params{};
    params.size = sizeof params;
    params.PluginInterfaceVersionLow = 50;
    params.PluginInterfaceVersionHi = 2;
    std::strncpy(params.DefaultIniName, settingsFile.c_str(), sizeof params.DefaultIniName - 1);
    m_setDefaultParams(&params);
    m_started = true;
}

std::vector<Field> PluginHost::Fields() const {
    std::vector<Field> fields;
    char name[256];
    char units[256];
    for (int index = 0;; ++index) {
        const int type = m_getSupportedField(index, name, units, sizeof name);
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
    const int result = m_getValueW(name.data(), field.index, 0, buffer, sizeof buffer, 0);
    switch (result) {
    case ft_string: return std::string(buffer, strnlen(buffer, sizeof buffer));
    case ft_numeric_32: {
        std::int32_t number;
        std::memcpy(&number, buffer, sizeof number);
        return std::int64_t{number};
    }
    default: return NoValue{result};
    }
}

}  // namespace tarnwick::host
