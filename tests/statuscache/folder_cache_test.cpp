/*
 * Pins down how FolderCache keeps, ages and forgets the walked contents of folders. A walk or a
 * single read takes the folder's generation when it is ordered and hands it back when it stores
 * its result; if the generation has moved meanwhile, the result must not pass for current. The
 * fixture supplies a clock moved by hand and records what the eviction callback reports, so the
 * tests can tell evicted folders from those dropped on purpose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "statuscache/folder_cache.h"

namespace tarnwick::statuscache {
namespace {

std::shared_ptr<const FolderSnapshot> Snapshot(std::size_t items) {
    auto snapshot = std::make_shared<FolderSnapshot>();
    snapshot->kind = FolderSnapshot::Kind::Versioned;
    for (std::size_t i = 0; i < items; ++i) {
        snapshot->items["f" + std::to_string(i)] = WalkedItem{ItemStatus{3, 1, 1}};
    }
    return snapshot;
}

class FolderCacheTest : public ::testing::Test {
protected:
    FolderCache Make(std::size_t maxFolders, std::size_t maxItems, std::uint64_t maxAgeMs = 60'000) {
        // The callback captures the fixture, so a cache made here must not outlive it. It copies
        // what it needs out of the record instead of keeping a reference to it.
        return FolderCache({maxFolders, maxItems, maxAgeMs}, [this](const std::string& f, const FolderRecord& record) {
            evicted.push_back(f);
            evictedRoots.push_back(record.place.wcRoot);
        });
    }
    // Time passes for the cache only when a test advances this clock, so snapshots do not age by
    // accident in the other tests.
    platform::testing::ManualClock clock;
    std::vector<std::string> evicted;
    // What the records of the evicted folders said of their working copies.
    std::vector<std::string> evictedRoots;
};

TEST_F(FolderCacheTest, EvictsTheLeastRecentlyUsedFolder) {
    FolderCache cache = Make(2, 1000);
    cache.Store("/a", Snapshot(1), 0);
    cache.Store("/b", Snapshot(1), 0);
    // Use returns the record for writing and also counts as a use. The place set here must still
    // be in the record when the callback gets it.
    cache.Use("/b").place = {"/real/b", "/real"};
    cache.Use("/a");  // /b is now the least recently used
    cache.Store("/c", Snapshot(1), 0);
    EXPECT_EQ(evicted, std::vector<std::string>{"/b"});
    EXPECT_EQ(evictedRoots, std::vector<std::string>{"/real"});
    EXPECT_EQ(cache.EvictedItems(), 1u);
    EXPECT_NE(cache.Find("/a"), nullptr);
    EXPECT_EQ(cache.Find("/b"), nullptr);
    EXPECT_EQ(cache.FolderCount(), 2u);
}

TEST_F(FolderCacheTest, BoundsTheNumberOfItemsButKeepsTheNewestFolder) {
    FolderCache cache = Make(100, 10);
    cache.Store("/a", Snapshot(6), 0);
    cache.Store("/b", Snapshot(6), 0);
    EXPECT_EQ(evicted, std::vector<std::string>{"/a"});
    EXPECT_EQ(cache.ItemCount(), 6u);
    // One folder larger than the whole limit is kept all the same: /b goes, but the folder just
    // stored stays with its 50 items against a limit of 10. Evicted items add up to 6 of /a and 6
    // of /b, so 12.
    cache.Store("/huge", Snapshot(50), 0);
    EXPECT_NE(cache.Find("/huge"), nullptr);
    EXPECT_EQ(cache.FolderCount(), 1u);
    EXPECT_EQ(cache.ItemCount(), 50u);
    EXPECT_EQ(cache.EvictedItems(), 12u);
}

TEST_F(FolderCacheTest, AWalkOverlappingAChangeIsNotFresh) {
    FolderCache cache = Make(10, 1000);
    const std::uint64_t before = cache.Use("/a").generation;
    cache.Store("/a", Snapshot(1), before);
    EXPECT_TRUE(cache.Find("/a")->fresh);

    const std::uint64_t walkStart = cache.Find("/a")->generation;
    EXPECT_TRUE(cache.Invalidate("/a"));
    // The change came after walkStart was taken, so this result is stored but not fresh. Its two
    // items still replace the old one: a stale snapshot is kept as the best known, and freshness
    // alone says that another walk is due.
    cache.Store("/a", Snapshot(2), walkStart);
    EXPECT_FALSE(cache.Find("/a")->fresh);
    EXPECT_EQ(cache.Find("/a")->snapshot->items.size(), 2u);
    EXPECT_FALSE(cache.Invalidate("/unknown"));
}

TEST_F(FolderCacheTest, AnItemReadIsKeptOnlyUntilTheFolderChangesOrIsWalked) {
    constexpr ItemStatus kRead{8, 1, 4};
    const struct {
        const char* what;
        std::function<std::uint64_t(FolderCache&)> meanwhile;  // returns the read's order generation
        bool kept;
    } cases[] = {
        {"nothing happened", [](FolderCache& c) { return c.Use("/a").generation; }, true},
        {"a change before the read ended",
         [](FolderCache& c) {
             const std::uint64_t ordered = c.Use("/a").generation;
             c.Invalidate("/a");
             return ordered;
         },
         false},
        {"the walk ended first",
         [](FolderCache& c) {
             // The walk is stored with the same generation the read was ordered with, so a
             // finished walk must itself be enough to turn the late read away.
             const std::uint64_t ordered = c.Use("/a").generation;
             c.Store("/a", Snapshot(1), ordered);
             return ordered;
         },
         false},
    };
    for (const auto& c : cases) {
        FolderCache cache = Make(10, 1000);
        // The argument is evaluated before StoreRead runs, so whatever the case does to the cache
        // happens between ordering the read and storing it.
        cache.StoreRead("/a", "f", kRead, c.meanwhile(cache));
        const auto& reads = cache.Find("/a")->readItems;
        EXPECT_EQ(reads.contains("f"), c.kept) << c.what;
    }
    // A change forgets what was read; so does the walk.
    FolderCache cache = Make(10, 1000);
    cache.StoreRead("/a", "f", kRead, cache.Use("/a").generation);
    ASSERT_EQ(cache.Find("/a")->readItems.at("f"), kRead);
    cache.Invalidate("/a");
    EXPECT_TRUE(cache.Find("/a")->readItems.empty());
    cache.StoreRead("/a", "f", kRead, cache.Use("/a").generation);
    cache.Store("/a", Snapshot(1), cache.Use("/a").generation);
    EXPECT_TRUE(cache.Find("/a")->readItems.empty());
}

TEST_F(FolderCacheTest, AWalkOfAFolderForgottenMeanwhileIsNotFresh) {
    // The folder was deleted, events were lost, or it was evicted (and so
    // unwatched) while its walk ran: what the walk saw may already be stale.
    const struct {
        const char* what;
        std::function<void(FolderCache&)> forget;
    } cases[] = {
        {"dropped", [](FolderCache& cache) { cache.Drop("/a"); }},
        {"cleared", [](FolderCache& cache) { cache.Clear(); }},
        {"evicted", [](FolderCache& cache) { cache.Use("/b"); }},
    };
    for (const auto& c : cases) {
        // With room for one folder, using /b is enough to evict /a.
        FolderCache cache = Make(1, 1000);
        const std::uint64_t walkStart = cache.Use("/a").generation;
        c.forget(cache);
        cache.Store("/a", Snapshot(1), walkStart);
        // Store makes a new record for /a here. That record must not start with the generation the
        // forgotten one had, or the old walk would match it and pass for fresh.
        EXPECT_FALSE(cache.Find("/a")->fresh) << c.what;
        // The next walk is fresh again.
        const std::uint64_t next = cache.Find("/a")->generation;
        cache.Store("/a", Snapshot(1), next);
        EXPECT_TRUE(cache.Find("/a")->fresh) << c.what;
    }
}

TEST_F(FolderCacheTest, SnapshotsAgeOut) {
    FolderCache cache = Make(10, 1000, 5000);
    cache.Store("/a", Snapshot(1), 0);
    clock.Advance(4999);
    EXPECT_TRUE(cache.Use("/a").fresh);
    // The limit is exclusive: at 4999 ms the snapshot is fresh, at exactly 5000 ms it is not. The
    // Use in between does not extend its life, as age counts from the store.
    clock.Advance(1);
    EXPECT_FALSE(cache.Use("/a").fresh);
}

TEST_F(FolderCacheTest, InvalidatesOneWorkingCopyOnly) {
    FolderCache cache = Make(10, 1000);
    const auto place = [&](const std::string& folder, const std::string& wcRoot) {
        FolderRecord& record = cache.Use(folder);
        record.place = {folder, wcRoot};
        record.placeKnown = true;
    };
    for (const auto& [folder, wcRoot] : {std::pair{"/wc1/a", "/wc1"}, {"/wc1/b", "/wc1"}, {"/wc2", "/wc2"}}) {
        place(folder, wcRoot);
        // Generation 0 matches because a record starts with it in a cache that has forgotten
        // nothing yet.
        cache.Store(folder, Snapshot(1), 0);
    }
    // Placed before its first walk: a walk ordered now must not pass for
    // fresh after a change of its working copy.
    const std::uint64_t walkStart = cache.Use("/wc1/c").generation;
    place("/wc1/c", "/wc1");
    place("/wc2/d", "/wc2");
    // The three are /wc1/a, /wc1/b and /wc1/c. The last has no snapshot yet but counts too, since
    // its generation must move to make the walk already under way stale.
    EXPECT_EQ(cache.InvalidateWorkingCopy("/wc1"), 3u);
    std::vector<std::string> ofWc2 = cache.FoldersOf("/wc2");
    // Sorted because the test relies on no particular order from FoldersOf.
    std::ranges::sort(ofWc2);
    EXPECT_EQ(ofWc2, (std::vector<std::string>{"/wc2", "/wc2/d"}));
    EXPECT_FALSE(cache.Find("/wc1/a")->fresh);
    EXPECT_FALSE(cache.Find("/wc1/b")->fresh);
    EXPECT_TRUE(cache.Find("/wc2")->fresh);
    // A changed folder is looked up again before its next walk; until then
    // it still names the working copy it was watched with.
    EXPECT_FALSE(cache.Find("/wc1/a")->placeKnown);
    EXPECT_EQ(cache.Find("/wc1/a")->place.wcRoot, "/wc1");
    EXPECT_TRUE(cache.Find("/wc2")->placeKnown);
    cache.Store("/wc1/c", Snapshot(1), walkStart);
    EXPECT_FALSE(cache.Find("/wc1/c")->fresh);
    EXPECT_EQ(cache.Find("/wc2/d")->generation, 0u);
    cache.InvalidateAll();
    EXPECT_FALSE(cache.Find("/wc2")->fresh);
}

// Eviction reports are for folders pushed out by the limits. Forgetting on request lowers the item
// count, from 7 to 4 and then to 0, but calls no callback and adds nothing to the evicted items.
TEST_F(FolderCacheTest, DropAndClearForgetWithoutReportingEviction) {
    FolderCache cache = Make(10, 1000);
    cache.Store("/a", Snapshot(3), 0);
    cache.Store("/b", Snapshot(4), 0);
    cache.Drop("/a");
    EXPECT_EQ(cache.ItemCount(), 4u);
    cache.Clear();
    EXPECT_EQ(cache.FolderCount(), 0u);
    EXPECT_EQ(cache.ItemCount(), 0u);
    EXPECT_TRUE(evicted.empty());
    EXPECT_EQ(cache.EvictedItems(), 0u);
}

}  // namespace
}  // namespace tarnwick::statuscache
