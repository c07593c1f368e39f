// The plugin loaded with dlopen, as a host loads it.
#pragma once

#include <string>

#include "plugin/content_plugin.h"

namespace tarnwick::test {

class PluginLibrary {
public:
    // Loads build/bin/Tarnwick.wdx64 (or `path`); fails the test when it cannot.
    explicit PluginLibrary(const std::string& path = std::string(TARNWICK_BIN_DIR) + "/Tarnwick.wdx64");
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    // ContentSetDefaultParams with a record naming `iniPath`.
    void Start(const std::string& iniPath);

    ContentGetDetectStringFn GetDetectString = nullptr;
    ContentGetSupportedFieldFn GetSupportedField = nullptr;
    ContentGetValueFn GetValue = nullptr;
    ContentGetValueWFn GetValueW = nullptr;
    ContentSetDefaultParamsFn SetDefaultParams = nullptr;
    ContentStopGetValueFn StopGetValue = nullptr;
    ContentPluginUnloadingFn PluginUnloading = nullptr;

private:
    void* m_handle = nullptr;
};

}  // namespace tarnwick::test
