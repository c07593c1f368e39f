// Compares the case lines of the platform layer with those of Windows. A
// case may differ only when the accepted differences name it with a reason;
// an accepted difference that no longer differs fails as well, so the list
// never claims more than is true.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace conformance {

struct Comparison {
    bool passed = false;
    std::vector<std::string> findings;  // one text per fault, in case order
    std::vector<std::string> accepted;  // the accepted differences met, with their reasons
};

// `accepted` holds entries "case.name other.case: reason" (one or more case
// names, then the reason they share), where lines that start with a blank
// continue the reason; blank lines and lines starting with "#" are comments.
Comparison CompareReports(std::string_view layer, std::string_view windows, std::string_view accepted);

}  // namespace conformance
