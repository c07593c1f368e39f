/*
 * Puts exact bytes on disk and reads them back through binary streams, so that CRLF and LF line
 * breaks reach the cases unchanged.
 */
#include "tests/conformance/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace conformance {

void WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        // An empty file reads as an empty string, so it stays distinct from this marker.
        return "<missing>";
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void MakeFolder(const std::string& name) { std::filesystem::create_directories(name); }

std::string FullName(const std::string& name) { return std::filesystem::absolute(name).string(); }

}  // namespace conformance
