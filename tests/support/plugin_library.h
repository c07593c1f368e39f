// The plugin loaded with dlopen, as a host loads it, for tests that call its
// exports directly.
#pragma once

#include <string>

#include "host/plugin_library.h"

namespace tarnwick::test {

class PluginLibrary : public host::PluginLibrary {
public:
    // Loads build/bin/Tarnwick.wdx64 (or `path`); fails the test when it
    // cannot, or when an export is missing.
    explicit PluginLibrary(const std::string& path = std::string(TARNWICK_BIN_DIR) + "/Tarnwick.wdx64");

    // ContentSetDefaultParams with a record naming `iniPath`.
    void Start(const std::string& iniPath);
};

}  // namespace tarnwick::test
