// Writes the test binary's registry file (TARNWICK_REGISTRY).
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/sandbox.h"

namespace tarnwick::test {

inline void WriteRegistry(const std::string& body) {
    WriteFile(std::getenv("TARNWICK_REGISTRY"), "Windows Registry Editor Version 5.00\n\n" + body);
}

// One key of the current user's TortoiseSVN settings with the given value lines.
inline void WriteTortoiseSettings(const std::string& valueLines) {
    WriteRegistry("[HKEY_CURRENT_USER\\Software\\TortoiseSVN]\n" + valueLines);
}

}  // namespace tarnwick::test
