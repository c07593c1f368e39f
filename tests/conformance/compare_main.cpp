// conformance_compare LAYER_REPORT WINDOWS_REPORT ACCEPTED_DIFFERENCES
// Exit status 0 when the reports agree but for the accepted differences.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/conformance/compare.h"

namespace {

// Reads in binary so that the bytes arrive unchanged; "\r\n" is dealt with when the text is split
// into lines. An empty file reads as empty text and succeeds.
bool ReadFile(const char* name, std::string& text) {
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Status 2 marks a wrong call or an unreadable file, apart from 1 for reports that disagree.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LAYER_REPORT WINDOWS_REPORT ACCEPTED_DIFFERENCES\n", argv[0]);
        return 2;
    }
    // Filled in the order of the arguments, which is also the parameter order of CompareReports.
    std::string texts[3];
    for (int i = 0; i < 3; ++i) {
        if (!ReadFile(argv[i + 1], texts[i])) {
            std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
            return 2;
        }
    }
    const conformance::Comparison comparison = conformance::CompareReports(texts[0], texts[1], texts[2]);
    // Accepted differences are printed even on success, so they stay visible in the output.
    for (const std::string& accepted : comparison.accepted) {
        std::printf("accepted: %s\n", accepted.c_str());
    }
    for (const std::string& finding : comparison.findings) {
        std::printf("FAULT: %s\n", finding.c_str());
    }
    std::printf("%s\n", comparison.passed ? "the platform layer agrees with Windows"
                                          : "the platform layer differs from Windows");
    return comparison.passed ? 0 : 1;
}
