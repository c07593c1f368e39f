// The plugin loaded and its exports looked up, as a file manager loads it.
// The command-line host and the tests both load it this way.
#pragma once

#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "plugin/content_plugin.h"

namespace tarnwick::host {

class PluginLibrary {
public:
    // Loaded() tells whether the library loaded, Error() why not.
    explicit PluginLibrary(const std::string& path);
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Loaded() const { return m_library.Loaded(); }
    const std::string& Error() const { return m_library.Error(); }
    // The content-plugin functions a complete plugin exports that this one
    // lacks; their pointers below are null.
    const std::vector<std::string>& MissingExports() const { return m_missing; }

    // ContentSetDefaultParams with the record a host fills in, naming
    // `settingsFile`; false when the library does not export it.
    bool Start(const std::string& settingsFile) const;

    ContentGetDetectStringFn GetDetectString = nullptr;
    ContentGetSupportedFieldFn GetSupportedField = nullptr;
    ContentGetValueFn GetValue = nullptr;
    ContentGetValueWFn GetValueW = nullptr;
    ContentSetDefaultParamsFn SetDefaultParams = nullptr;
    ContentStopGetValueFn StopGetValue = nullptr;
    ContentPluginUnloadingFn PluginUnloading = nullptr;

private:
    template <class Fn>
    void Bind(const char* name, Fn& target);

    platform::DynamicLibrary m_library;
    std::vector<std::string> m_missing;
};

}  // namespace tarnwick::host
