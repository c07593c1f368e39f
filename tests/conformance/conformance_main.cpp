// Runs every case and prints one line for each. Built once against the
// platform layer and once against Windows itself; the two outputs must agree
// except where a known difference is accepted.
//
// Usage: conformance_cases [NAME_PREFIX]   (cases whose name starts so)
#include <cstdio>
#include <string_view>
#include <vector>

#include "tests/conformance/backend.h"
#include "tests/conformance/report.h"

int main(int argc, char** argv) {
    using namespace conformance;
    PrepareOutput();
    const std::string_view only = argc > 1 ? argv[1] : "";
    const std::u16string folder = CurrentFolder();
    for (auto group : {ProfileCases, TextCases, FileCases, EventCases, PipeCases, RegistryCases}) {
        for (const Case& entry : group()) {
            if (entry.name.compare(0, only.size(), only) != 0) {
                continue;
            }
            Line line(entry.name, folder);
            entry.run(line);
            std::printf("%s\n", line.Text().c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
