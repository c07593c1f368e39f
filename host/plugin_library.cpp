#include "host/plugin_library.h"

#include <cstdint>
#include <cstring>
#include <dlfcn.h>

namespace tarnwick::host {
namespace {

// The interface version Double Commander announces.
constexpr std::uint32_t kInterfaceVersionHigh = 2;
constexpr std::uint32_t kInterfaceVersionLow = 50;

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
    // Kept mapped after dlclose: the plugin keeps its handle and fault tables
    // for the life of the process (static destructors may still close
    // handles), and the leak checker must still reach them at exit.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        m_error = dlerror();
        return;
    }
    Bind("ContentGetDetectString", GetDetectString);
    Bind("ContentGetSupportedField", GetSupportedField);
    Bind("ContentGetValue", GetValue);
    Bind("ContentGetValueW", GetValueW);
    Bind("ContentSetDefaultParams", SetDefaultParams);
    Bind("ContentStopGetValue", StopGetValue);
    Bind("ContentPluginUnloading", PluginUnloading);
}

PluginLibrary::~PluginLibrary() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

template <class Fn>
void PluginLibrary::Bind(const char* name, Fn& target) {
    target = reinterpret_cast<Fn>(dlsym(m_handle, name));
    if (target == nullptr) {
        m_missing.emplace_back(name);
    }
}

bool PluginLibrary::Start(const std::string& settingsFile) const {
    if (SetDefaultParams == nullptr) {
        return false;
    }
    ContentDefaultParamStruct params{};
    params.size = sizeof params;
    params.PluginInterfaceVersionLow = kInterfaceVersionLow;
    params.PluginInterfaceVersionHi = kInterfaceVersionHigh;
    std::strncpy(params.DefaultIniName, settingsFile.c_str(), sizeof params.DefaultIniName - 1);
    SetDefaultParams(&params);
    return true;
}

}  // namespace tarnwick::host
