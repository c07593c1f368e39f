/*
 * Loads a plugin library and looks up its exports by name, leaving typed function pointers for
 * callers to use and a list of the names not found. Start() then hands the plugin its parameter
 * record through one of those pointers.
 */
#include "host/plugin_library.h"

#include <cstdint>
#include <cstring>

#include "platform/utf.h"

namespace tarnwick::host {
namespace {

// The interface version Double Commander announces.
constexpr std::uint32_t kInterfaceVersionHigh = 2;
constexpr std::uint32_t kInterfaceVersionLow = 50;

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : m_library(path) {
    if (!m_library.Loaded()) {
        // When loading failed, every pointer stays null and the missing list stays empty, so
        // Loaded() has to be asked first.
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

template <class Fn>
void PluginLibrary::Bind(const char* name, Fn& target) {
    // The cast takes its type from the member, so the compiler cannot notice a name paired with
    // the wrong one.
    target = reinterpret_cast<Fn>(m_library.Find(name));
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
    // The plugin opens it with the system's narrow profile functions.
    const std::string name = platform::NarrowSystemText(settingsFile);
    // The record was zeroed and its last byte is left alone, so a path too long for it is cut but
    // still terminated.
    std::strncpy(params.DefaultIniName, name.c_str(), sizeof params.DefaultIniName - 1);
    SetDefaultParams(&params);
    return true;
}

}  // namespace tarnwick::host
