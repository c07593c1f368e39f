// The comparison of the two reports: what passes, and each fault it must find.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/conformance/compare.h"

namespace {

using conformance::CompareReports;

// One row of the table: the three input texts, and either a pass or a piece of text that some
// finding must contain.
struct CompareCase {
    const char* name;
    const char* layer;
    const char* windows;
    const char* accepted;
    bool passes;
    const char* finding;  // part of the one finding expected, when it fails
};

// The rows are kept small so that each turns on one rule. Some still give two findings: in
// CaseNamePrefixOfAnother, ab differs without an entry, and the entry for a is stale because a
// agrees. Two empty reports likewise give "no cases reported by" once for each side, so that row
// leaves the side out. The Agreeing row has "\r\n" on one side only, which must not count as a
// difference.
const CompareCase kCases[] = {
    {"Agreeing", "a x=1\nb y=2\n", "a x=1\r\nb y=2\r\n", "# nothing\n", true, ""},
    {"AcceptedDifference", "a x=1\nb y=2\n", "a x=1\nb y=3\n", "b: Windows counts\n  one more\n", true, ""},
    {"UnlistedDifference", "a x=1\nb y=2\n", "a x=1\nb y=3\n", "", false, "differs: b\n  platform layer: b y=2"},
    {"DifferenceListedForAnotherCase", "a x=1\nb y=2\n", "a x=1\nb y=3\n", "a: reason\n", false, "differs: b"},
    {"StaleAcceptedDifference", "a x=1\nb y=2\n", "a x=1\nb y=2\n", "b: once differed\n", false,
     "does not differ (remove it): b"},
    {"AcceptedWithoutReason", "a x=1\n", "a x=2\n", "a:\n", false, "entry without a reason: a"},
    {"AcceptedTwice", "a x=1\n", "a x=2\n", "a: one\na: two\n", false, "entry given twice: a"},
    {"MissingFromWindows", "a x=1\nb y=2\n", "a x=1\n", "", false, "missing from Windows' report: b"},
    {"MissingFromLayer", "a x=1\n", "a x=1\nb y=2\n", "", false, "missing from the platform layer's report: b"},
    {"ReportedTwice", "a x=1\na x=1\n", "a x=1\n", "", false, "case reported twice by the platform layer: a"},
    {"WindowsReportEmpty", "", "", "", false, "no cases reported by"},
    {"LooseContinuation", "a x=1\n", "a x=1\n", "  stray\n", false, "continued reason without an entry"},
    {"SharedReason", "a x=1\nb y=2\n", "a x=0\nb y=3\n", "a b: both differ\n", true, ""},
    {"SharedReasonLeavesOthers", "a x=1\nb y=2\nc z=3\n", "a x=0\nb y=3\nc z=4\n", "a b: both\n", false, "differs: c"},
    {"NameInTwoEntries", "a x=1\n", "a x=2\n", "a: one\nb a: two\n", false, "entry given twice: a"},
    {"CaseNamePrefixOfAnother", "a x=1\nab x=1\n", "a x=1\nab x=2\n", "a: reason\n", false, "differs: ab"},
};

// GoogleTest finds this by its argument type and prints the row's name instead of its raw bytes.
void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.name; }

class CompareReportsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareReportsTest, FindsWhatDiffers) {
    const CompareCase& c = GetParam();
    const auto comparison = CompareReports(c.layer, c.windows, c.accepted);
    EXPECT_EQ(comparison.passed, c.passes);
    if (c.passes) {
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(comparison.findings.empty()) << comparison.findings.front();
    } else {
        // ASSERT leaves the test here on an empty list, which the front() call below relies on.
        ASSERT_FALSE(comparison.findings.empty());
        bool found = false;
        for (const std::string& finding : comparison.findings) {
            // A match in one finding is enough, at whatever position, because a row may cause
            // others besides.
            found = found || finding.find(c.finding) != std::string::npos;
        }
        EXPECT_TRUE(found) << "first finding: " << comparison.findings.front();
    }
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CompareReportsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the texts of the accepted list, which the table does not look at. The entry "b c" gives
// its reason to both cases, and the indented "  part" is joined to it with one blank.
TEST(CompareReports, NamesTheReasonOfEachAcceptedDifference) {
    const auto comparison =
        CompareReports("a x=1\nb y=2\nc z=3\n", "a x=9\nb y=3\nc z=4\n", "a: first\nb c: second\n  part\n");
    EXPECT_TRUE(comparison.passed);
    EXPECT_EQ(comparison.accepted, (std::vector<std::string>{"a: first", "b: second part", "c: second part"}));
}

}  // namespace
