#include "tests/support/plugin_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace tarnwick::test {

namespace {
template <class Fn>
void Bind(void* handle, const char* name, Fn& target) {
    target = reinterpret_cast<Fn>(dlsym(handle, name));
    EXPECT_NE(target, nullptr) << "missing export " << name;
}
}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
    // The plugin keeps its handle and fault tables for the life of the
    // process (handles may be closed by static destructors); keeping the
    // module mapped keeps those tables reachable for the leak checker.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        return;
    }
    Bind(m_handle, "ContentGetDetectString", GetDetectString);
    Bind(m_handle, "ContentGetSupportedField", GetSupportedField);
    Bind(m_handle, "ContentGetValue", GetValue);
    Bind(m_handle, "ContentGetValueW", GetValueW);
    Bind(m_handle, "ContentSetDefaultParams", SetDefaultParams);
    Bind(m_handle, "ContentStopGetValue", StopGetValue);
    Bind(m_handle, "ContentPluginUnloading", PluginUnloading);
}

PluginLibrary::~PluginLibrary() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

void PluginLibrary::Start(const std::string& iniPath) {
    ContentDefaultParamStruct params{};
    params.size = sizeof(params);
    params.PluginInterfaceVersionLow = 50;
    params.PluginInterfaceVersionHi = 2;
    std::strncpy(params.DefaultIniName, iniPath.c_str(), sizeof(params.DefaultIniName) - 1);
    SetDefaultParams(&params);
}

}  // namespace tarnwick::test
