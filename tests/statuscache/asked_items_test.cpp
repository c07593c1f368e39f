// The items hosts asked about last, and which of them a walk gives another
// answer than they were shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statuscache/asked_items.h"

namespace tarnwick::statuscache {
namespace {

// The two differ in the text status alone, so a reported change between them can come from nothing
// else.
constexpr ItemStatus kNormal{kStatusNormal, kStatusNone, 1};
constexpr ItemStatus kModified{8, kStatusNone, 1};

// Items are keyed by their path relative to the walked folder; the key "" is the folder itself.
FolderSnapshot Walk(std::vector<std::pair<std::string, WalkedItem>> items,
                    FolderSnapshot::Kind kind = FolderSnapshot::Kind::Versioned) {
    FolderSnapshot walk;
    walk.kind = kind;
    walk.items.insert(items.begin(), items.end());
    return walk;
}

TEST(AskedItems, KeepsTheItemsAskedAboutLastUpToItsCapacity) {
    AskedItems asked(3);
    // From oldest to newest the list goes a b c, then b c a, and d pushes b out, leaving c a d.
    for (const char* name : {"a", "b", "c", "a", "d"}) {
        asked.Note("/wc", name, {kNormal, std::nullopt});
    }
    // b was asked about longest ago; asking about a again kept it.
    EXPECT_EQ(asked.Count(), 3u);
    EXPECT_FALSE(asked.Asked("/wc", "b"));
    for (const char* name : {"a", "c", "d"}) {
        EXPECT_TRUE(asked.Asked("/wc", name)) << name;
    }
    // Three new items fill the capacity of 3, so the last item under /wc is pushed out and that
    // folder no longer concerns anyone.
    for (int i = 0; i < 3; ++i) {
        asked.Note("/other", std::to_string(i), {kNormal, std::nullopt});
    }
    EXPECT_FALSE(asked.Concern("/wc"));
    EXPECT_TRUE(asked.Concern("/other"));
    // A folder asked about as an item of its parent.
    EXPECT_FALSE(asked.Concern("/other/1/deeper"));
    EXPECT_TRUE(asked.Concern("/other/1"));
}

TEST(AskedItems, TellsWhichAskedItemsAWalkAnswersOtherwise) {
    const WalkedItem normal{kNormal, 7};
    // The number beside a status stands for the other columns: 7 against 8 is a difference, while
    // nullopt means none were known and so none can differ. An empty walk is read by its kind: an
    // item missing from a versioned folder or from no working copy has changed, but a failed walk
    // tells nothing.
    const struct {
        const char* what;
        Shown shown;
        FolderSnapshot walk;
        bool changed;
    } cases[] = {
        {"the same answer", {kNormal, 7}, Walk({{"a", normal}}), false},
        {"another status", {kNormal, 7}, Walk({{"a", {kModified, 7}}}), true},
        {"another author, lock owner or path", {kNormal, 7}, Walk({{"a", {kNormal, 8}}}), true},
        {"those columns never walked before", {kNormal, std::nullopt}, Walk({{"a", {kNormal, 8}}}), false},
        {"gone from the walk", {kNormal, 7}, Walk({}), true},
        {"a folder that is no working copy any more",
         {kNormal, 7},
         Walk({}, FolderSnapshot::Kind::NotWorkingCopy),
         true},
        {"as its unversioned folder",
         {{kStatusUnversioned, kStatusNone, 0}, std::nullopt},
         Walk({{"", {{kStatusUnversioned, kStatusNone, 0}, 1}}}),
         false},
        {"a walk that failed", {kNormal, 7}, Walk({}, FolderSnapshot::Kind::Failed), false},
    };
    for (const auto& c : cases) {
        AskedItems asked(10);
        asked.Note("/wc", "a", c.shown);
        // The same name in another folder, with another status, must neither be reported nor
        // disturb the result for /wc.
        asked.Note("/elsewhere", "a", {kModified, 1});
        const auto changed = asked.Changed("/wc", c.walk, false);
        EXPECT_EQ(changed, c.changed ? std::vector<std::string>{"/wc/a"} : std::vector<std::string>{}) << c.what;
        // What the walk answers counts as shown from now on.
        EXPECT_TRUE(asked.Changed("/wc", c.walk, false).empty()) << c.what;
    }
}

TEST(AskedItems, AWorkingCopysRootIsAnsweredByItsOwnWalk) {
    AskedItems asked(10);
    asked.Note("/home", "wc", {kNormal, 7});
    // The item noted as "wc" in /home is the "" entry of the walk of /home/wc, here with a
    // different property status.
    const FolderSnapshot walk = Walk({{"", {{kStatusNormal, 8, 1}, 7}}});
    // With false the walk does not answer for its own root. This call must also leave the shown
    // answer alone, or the next one, with true, would find nothing to report.
    EXPECT_TRUE(asked.Changed("/home/wc", walk, false).empty());
    EXPECT_EQ(asked.Changed("/home/wc", walk, true), std::vector<std::string>{"/home/wc"});
}

TEST(AskedItems, LearnsTheOtherColumnsOfTheAnswerGivenOnly) {
    AskedItems asked(10);
    asked.Note("/wc", "a", {kNormal, std::nullopt});
    asked.Note("/wc", "b", {kNormal, std::nullopt});
    // b changed meanwhile: its columns are not what its host was shown.
    asked.Learn("/wc", Walk({{"a", {kNormal, 7}}, {"b", {kModified, 7}}}));
    // a learned 7, so 8 is a change. b was walked with another status, learned nothing, and its
    // columns still count as unknown.
    EXPECT_EQ(asked.Changed("/wc", Walk({{"a", {kNormal, 8}}, {"b", {kNormal, 8}}}), false),
              std::vector<std::string>{"/wc/a"});
}

}  // namespace
}  // namespace tarnwick::statuscache
