/*
 * Turns two reports and a list of accepted differences into findings, where a single finding fails
 * the comparison. The reports are parsed first, into maps from case name to whole line, then the
 * list, into a map from case name to reason. All three parsers add their own faults to the same
 * findings, so a malformed input fails even when the cases agree. The walk over the first report
 * also collects the names that differ, and the last loop needs that set complete to find accepted
 * entries that no longer apply.
 */
#include "tests/conformance/compare.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace conformance {
namespace {

// The views point into the text, which must outlive them. A final "\n" adds no empty line, but one
// in the middle does: "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Lets a report with "\r\n" line ends equal one with "\n".
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// Without a blank, find gives npos and the whole line is the name.
std::string_view CaseName(std::string_view line) { return line.substr(0, line.find(' ')); }

// The map serves lookups by name but sorts them, so order keeps the sequence of the report for the
// findings.
struct Report {
    std::vector<std::string> order;
    std::map<std::string, std::string, std::less<>> lines;
};

Report ParseReport(std::string_view text, std::string_view side, std::vector<std::string>& findings) {
    Report report;
    for (const std::string_view line : Lines(text)) {
        if (line.empty()) {
            continue;
        }
        const std::string name(CaseName(line));
        // emplace leaves the first line in place, so a repeated case is compared by its first line
        // and stands in order once.
        if (!report.lines.emplace(name, line).second) {
            findings.push_back("case reported twice by " + std::string(side) + ": " + name);
            continue;
        }
        report.order.push_back(name);
    }
    if (report.order.empty()) {
        findings.push_back("no cases reported by " + std::string(side));
    }
    return report;
}

std::map<std::string, std::string, std::less<>> ParseAccepted(std::string_view text,
                                                              std::vector<std::string>& findings) {
    std::deque<std::string> reasons;                          // stays in place while it grows
    std::map<std::string, std::size_t, std::less<>> entries;  // case name to its reason
    // The reason that an indented line extends. A blank line or a comment ends the entry, so an
    // indented line after it has nothing to continue.
    std::string* reason = nullptr;
    for (const std::string_view line : Lines(text)) {
        if (line.empty() || line.front() == '#') {
            reason = nullptr;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (reason == nullptr) {
                findings.push_back("accepted differences: continued reason without an entry: " + std::string(line));
            } else {
                reason->append(" ").append(line.substr(line.find_first_not_of(" \t")));
            }
            continue;
        }
        // Without a colon the whole line is taken as names and the reason stays empty, which is
        // reported below.
        const auto colon = line.find(':');
        const std::string_view rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        const auto start = rest.find_first_not_of(" \t");
        reasons.emplace_back(start == std::string_view::npos ? std::string() : std::string(rest.substr(start)));
        reason = &reasons.back();
        std::string_view names = line.substr(0, colon);
        while (!names.empty()) {
            // For "a b" the first end is 1 and the second npos, cut to the size. A doubled blank
            // gives end 0, which is skipped as no name.
            const auto end = std::min(names.find(' '), names.size());
            // Names on one line share an index: "a b: both" maps a and b to the same reason. A
            // name given again keeps its first reason.
            if (end > 0 && !entries.emplace(std::string(names.substr(0, end)), reasons.size() - 1).second) {
                findings.push_back("accepted differences: entry given twice: " + std::string(names.substr(0, end)));
            }
            names.remove_prefix(std::min(end + 1, names.size()));
        }
    }
    // Reasons are copied out only after the last line, since continued lines may still have been
    // adding to them.
    std::map<std::string, std::string, std::less<>> accepted;
    for (const auto& [name, index] : entries) {
        if (reasons[index].empty()) {
            findings.push_back("accepted differences: entry without a reason: " + name);
        }
        accepted.emplace(name, reasons[index]);
    }
    return accepted;
}

}  // namespace

Comparison CompareReports(std::string_view layer, std::string_view windows, std::string_view accepted) {
    Comparison result;
    auto& findings = result.findings;
    const Report ours = ParseReport(layer, "the platform layer", findings);
    const Report theirs = ParseReport(windows, "Windows", findings);
    const auto reasons = ParseAccepted(accepted, findings);

    std::set<std::string, std::less<>> differing;
    for (const std::string& name : ours.order) {
        const auto other = theirs.lines.find(name);
        if (other == theirs.lines.end()) {
            findings.push_back("case missing from Windows' report: " + name);
            continue;
        }
        // The name comes from ours.order, which holds only names put into the map, so this lookup
        // finds its line.
        const std::string& line = ours.lines.find(name)->second;
        if (line == other->second) {
            continue;
        }
        // Inserted whether accepted or not, since the check for stale entries asks only if the
        // case differs.
        differing.insert(name);
        const auto reason = reasons.find(name);
        if (reason == reasons.end()) {
            findings.push_back("differs: " + name + "\n  platform layer: " + line +
                               "\n  Windows:        " + other->second);
        } else {
            result.accepted.push_back(name + ": " + reason->second);
        }
    }
    for (const std::string& name : theirs.order) {
        if (!ours.lines.contains(name)) {
            findings.push_back("case missing from the platform layer's report: " + name);
        }
    }
    // An entry also ends here when its case is absent from either report, since only cases found
    // in both can enter the set.
    for (const auto& [name, reason] : reasons) {
        if (!differing.contains(name)) {
            findings.push_back("accepted difference that does not differ (remove it): " + name);
        }
    }
    result.passed = findings.empty();
    return result;
}

}  // namespace conformance
