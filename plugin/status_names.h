// The display words of the Subversion status codes, kept in the section
// "Tarnwick" of the host's settings file and completed there with defaults.
#pragma once

#include <cstdint>

namespace tarnwick {

void LoadStatusNames(const char* settingsFile);
// Never null; "Unknown" for a code without a configured word.
const char* StatusName(std::uint8_t code);
void ReleaseStatusNames();

}  // namespace tarnwick
