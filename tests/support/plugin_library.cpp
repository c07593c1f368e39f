/*
 * Loads the plugin through the host's own loader and turns load errors and missing exports into
 * test failures, which are recorded without ending the test or throwing.
 */
#include "tests/support/plugin_library.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

PluginLibrary::PluginLibrary(const std::string& path) : host::PluginLibrary(path) {
    if (!Loaded()) {
        ADD_FAILURE() << "cannot load " << path << ": " << Error();
    }
    for (const std::string& name : MissingExports()) {
        ADD_FAILURE() << "missing export " << name;
    }
}

void PluginLibrary::Start(const std::string& iniPath) {
    EXPECT_TRUE(host::PluginLibrary::Start(iniPath)) << "ContentSetDefaultParams missing";
}

}  // namespace tarnwick::test
