// The plugin loaded into this program as a file manager loads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugin/content_plugin.h"

namespace tarnwick::host {

struct Field {
    int index;
    std::string name;
    int type;
};

// One column's answer: the text or number, or nothing when the plugin had
// no value (its result code is kept for scripts that want it).
struct FieldValue {
    int result;
    std::optional<std::string> text;
};

class PluginHost {
public:
    // Loads the library; Loaded() tells whether it worked, Error() why not.
    explicit PluginHost(const std::string& libraryPath);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    bool Loaded() const { return m_library != nullptr; }
    const std::string& Error() const { return m_error; }

    void Start(const std::string& settingsFile);
    std::vector<Field> Fields() const;
    FieldValue Value(const std::string& path, const Field& field) const;

private:
    void* m_library = nullptr;
    bool m_started = false;
    std::string m_error;
    ContentGetSupportedFieldFn m_getSupportedField = nullptr;
    ContentGetValueWFn m_getValueW = nullptr;
    ContentSetDefaultParamsFn m_setDefaultParams = nullptr;
    ContentPluginUnloadingFn m_pluginUnloading = nullptr;
};

}  // namespace tarnwick::host
