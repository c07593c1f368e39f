// Files the cases write and read back, named relative to the current folder.
#pragma once

#include <string>

namespace conformance {

void WriteBytes(const std::string& name, const std::string& bytes);
// The file's bytes, or "<missing>" when it cannot be read.
std::string ReadBytes(const std::string& name);
void MakeFolder(const std::string& name);
// The full name in the platform's own form, as the profile functions take it.
std::string FullName(const std::string& name);

}  // namespace conformance
