// The folder status cache against real working copies: what one walk stores,
// how long it lives, and what empties or holds it back.
#include "status/folder_status.h"
#include "status/text_pool.h"

#include <gtest/gtest.h>
#include <svn_client.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "paths/encoding.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "settings/shell_cache.h"
#include "tests/status/status_test_support.h"
#include "tests/support/sandbox.h"

namespace tarnwick {
namespace {

using test::PathOf;
using test::Seen;
using test::SeenOf;

// Most of these tests build throwaway Subversion working copies, ask an SVNFolderStatus for an
// item, then change the disk, the clock or another process and ask again. GetItemEntry and
// BuildCache may walk the disk, while GetCachedItem reports what is stored, so a null pointer from
// it shows that an entry is gone. A lock taken after a walk is the usual marker: an empty lock
// owner means the answer came from the cache, a filled one means a new walk. Some tests feed
// WalkResult by hand to reach records a real walk would hardly supply. Where age matters a
// ManualClock stands still until the test moves it.
struct CacheCase {
    std::string relative;
    bool isFolder;
    Seen expected;
};

// Needs an earlier walk in the same test, since GetCachedItem is what answers here. A missing
// entry ends this helper at once and skips the remaining cases, but the calling test goes on,
// because ASSERT_NE returns only from the function it stands in.
void ExpectCached(SVNFolderStatus& cache, const std::string& root, const std::vector<CacheCase>& cases) {
    for (const auto& c : cases) {
        CWorkingCopyPath path = PathOf(root, c.relative);
        const FolderStatusEntry* entry = cache.GetCachedItem(path);
        ASSERT_NE(entry, nullptr) << c.relative;
        EXPECT_EQ(SeenOf(*entry), c.expected) << c.relative;
    }
}

TEST(TextPool, KeepsOneCopyOfEachTextUntilCleared) {
    TextPool pool;
    std::string author = "zoë";
    const char* stored = pool.Intern(author.c_str());
    author[0] = 'Z';  // the pool keeps its own copy
    EXPECT_STREQ(stored, "zoë");
    // EXPECT_EQ on two char pointers compares addresses, not letters. Equal text therefore has to
    // yield the very same pointer, and the next line shows that a text differing in one letter
    // gets another.
    EXPECT_EQ(pool.Intern("zoë"), stored);
    EXPECT_NE(pool.Intern("zoe"), stored);
    // A null text is stored as the shared empty one, so an absent author or lock owner can be read
    // like any other string without a null check.
    EXPECT_EQ(pool.Intern(nullptr), pool.EmptyText());
    EXPECT_STREQ(pool.EmptyText(), "");
    // After this call the test no longer touches the pointer in stored; it asks the pool afresh.
    // The empty text has to be readable at once, without an Intern call first.
    pool.Clear();
    EXPECT_STREQ(pool.EmptyText(), "");
    EXPECT_STREQ(pool.Intern("zoë"), "zoë");
}

TEST(FolderStatus, ItemWalkStoresTheFolderAndEveryDirectChild) {
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox;
    sandbox.AddFile("a.txt");
    sandbox.AddFolder("sub");
    sandbox.AddFile("sub/deep.txt");
    // The ignore pattern is what later separates built.o from loose.txt: both are plain files
    // unknown to Subversion, but only the first matches *.o and is reported as ignored.
    sandbox.Svn({"propset", "--quiet", "svn:ignore", "*.o", sandbox.WorkingCopy()});
    sandbox.Commit("first", "alice");
    sandbox.AddFile("added.txt");
    test::WriteFile(sandbox.WcPath("loose.txt"), "x\n");
    test::WriteFile(sandbox.WcPath("built.o"), "x\n");

    SVNFolderStatus cache;
    CWorkingCopyPath item = PathOf(sandbox.WorkingCopy(), "a.txt");
    // The item is a file, so its parent folder is walked, and that single walk supplies the
    // entries checked next. The files added after the commit have no author yet.
    EXPECT_EQ(SeenOf(cache.GetItemEntry(item, false)), (Seen{svn_wc_status_normal, "alice", "a.txt", ""}));

    // The working copy is a checkout of the repository root, so the root's own repository path is
    // empty. An added file already has a path but no author, while unversioned and ignored items
    // have neither.
    ExpectCached(cache, sandbox.WorkingCopy(),
                 {
                     {"", true, {svn_wc_status_normal, "alice", "", ""}},
                     {"sub", true, {svn_wc_status_normal, "alice", "sub", ""}},
                     {"added.txt", false, {svn_wc_status_added, "", "added.txt", ""}},
                     {"loose.txt", false, {svn_wc_status_unversioned, "", "", ""}},
                     {"built.o", false, {svn_wc_status_ignored, "", "", ""}},
                 });
    CWorkingCopyPath deeper = PathOf(sandbox.WorkingCopy(), "sub/deep.txt");
    // The walk stops at direct children: sub is stored, but what lies inside it is not.
    EXPECT_EQ(cache.GetCachedItem(deeper), nullptr);

    // An existing folder asked for as an item is walked as the folder itself.
    CWorkingCopyPath sub = PathOf(sandbox.WorkingCopy(), "sub");
    cache.BuildCache(sub, true, false);
    EXPECT_NE(cache.GetCachedItem(deeper), nullptr);
    // The walk of sub replaced the earlier contents instead of adding to them, so a.txt from the
    // first folder is gone. The cache holds one walked folder at a time.
    EXPECT_EQ(cache.GetCachedItem(item), nullptr);
}

TEST(FolderStatus, AuthorsLockOwnersAndRepositoryPathsKeepTheirLetters) {
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox;
    sandbox.AddFolder("Ordner-ä");
    sandbox.AddFile("Ordner-ä/naïve.txt");
    sandbox.AddFile("Ordner-ä/plain.txt");
    sandbox.AddFile("Ordner-ä/shared.txt");
    sandbox.Commit("files", "zoë");
    test::WriteFile(sandbox.WcPath("Ordner-ä/naïve.txt"), "changed\n");
    // This commit touches only naïve.txt, yet the folder is expected to show jürgen as well,
    // because a folder's last change includes changes below it. plain.txt and shared.txt keep zoë
    // from the first commit.
    sandbox.Commit("change", "jürgen");
    sandbox.Svn({"lock", "--quiet", sandbox.WcPath("Ordner-ä/naïve.txt")}, "bob");
    // One lock owner is plain ASCII and the other is not, so a conversion that damages only
    // non-ASCII text shows up in the second while the first still matches.
    sandbox.Svn({"lock", "--quiet", sandbox.WcPath("Ordner-ä/shared.txt")}, "çelik");

    SVNFolderStatus cache;
    CWorkingCopyPath item = PathOf(sandbox.WorkingCopy(), "Ordner-ä/plain.txt");
    // The return value is not needed. The call is made for its walk of the parent folder, from
    // which the four entries below are then read.
    cache.GetItemEntry(item, false);
    ExpectCached(cache, sandbox.WorkingCopy(),
                 {
                     {"Ordner-ä", true, {svn_wc_status_normal, "jürgen", "Ordner-ä", ""}},
                     {"Ordner-ä/naïve.txt", false, {svn_wc_status_normal, "jürgen", "Ordner-ä/naïve.txt", "bob"}},
                     {"Ordner-ä/plain.txt", false, {svn_wc_status_normal, "zoë", "Ordner-ä/plain.txt", ""}},
                     {"Ordner-ä/shared.txt", false, {svn_wc_status_normal, "zoë", "Ordner-ä/shared.txt", "çelik"}},
                 });
}

TEST(FolderStatus, NestedWorkingCopyIsWalkedForItself) {
    platform::testing::ManualClock clock;
    test::SvnSandbox outer({"a.txt"});
    test::SvnSandbox inner;
    inner.AddFolder("trunk");
    inner.Commit("inner", "cärol");
    const std::string nested = outer.WcPath("verschachtelt-ö");
    // The nested folder is a checkout of another repository's trunk, so it has its own .svn and
    // the outer working copy knows nothing about it.
    test::RunOrFail({"svn", "checkout", "--quiet", "--non-interactive", inner.RepositoryUrl() + "/trunk", nested});

    SVNFolderStatus cache;
    CWorkingCopyPath file = PathOf(outer.WorkingCopy(), "a.txt");
    cache.GetItemEntry(file, false);
    CWorkingCopyPath folder = PathOf(outer.WorkingCopy(), "verschachtelt-ö");
    // Seen from the outer walk, the nested working copy is just an unversioned folder with no
    // author and no path. This is the entry that must not answer when the folder itself is asked
    // for next.
    ExpectCached(cache, outer.WorkingCopy(), {{"verschachtelt-ö", true, {svn_wc_status_unversioned, "", "", ""}}});

    // Although an entry for the folder is already cached and fresh, asking for it as a folder
    // leads to a walk of its own. The path is trunk, counted from the root of the inner
    // repository, not from the outer one.
    EXPECT_EQ(SeenOf(cache.GetItemEntry(folder, true)), (Seen{svn_wc_status_normal, "cärol", "trunk", ""}));
    // The folder's own entry is all the cache holds now.
    ExpectCached(cache, outer.WorkingCopy(), {{"verschachtelt-ö", true, {svn_wc_status_normal, "cärol", "trunk", ""}}});
    // Walking the folder for itself replaced the outer walk, so a.txt has to be walked again on
    // the next line.
    EXPECT_EQ(cache.GetCachedItem(file), nullptr);
    EXPECT_EQ(SeenOf(cache.GetItemEntry(file, false)), (Seen{svn_wc_status_normal, "alice", "a.txt", ""}));
}

TEST(FolderStatus, ExternalFolderShowsItsOwnEntryWhateverTheOrderOfLookups) {
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox;
    sandbox.AddFolder("lib");
    sandbox.AddFile("lib/inside.txt");
    sandbox.Commit("library", "bob");
    sandbox.AddFile("a.txt");
    // In an externals definition ^/ stands for the repository root, so the folder extern shows the
    // contents of lib. Its expected repository path is therefore lib, not extern, and its author
    // is bob, who committed the library.
    sandbox.Svn({"propset", "--quiet", "svn:externals", "^/lib extern", sandbox.WorkingCopy()});
    sandbox.Commit("outer", "alice");

    const Seen external{svn_wc_status_normal, "bob", "lib", ""};
    // Asked for first, the external is walked as a folder of its own; asked
    // for after its parent's walk, the parent's view of it must not answer.
    const std::vector<std::pair<std::string, std::vector<std::string>>> orders = {
        {"alone", {"extern"}},
        {"after its parent", {"a.txt", "extern"}},
        {"after its parent, twice", {"a.txt", "extern", "extern", "a.txt", "extern"}},
    };
    // A fresh cache for each order keeps one from helping the next. In the third order, a.txt
    // stores the parent's view of extern, the next two lookups must both give the external's own
    // entry, the second a.txt brings the parent's view back, and the last lookup must again get
    // past it.
    for (const auto& [name, lookups] : orders) {
        SCOPED_TRACE(name);
        SVNFolderStatus cache;
        for (const auto& relative : lookups) {
            CWorkingCopyPath path = PathOf(sandbox.WorkingCopy(), relative);
            const bool isFolder = relative == "extern";
            const Seen seen = SeenOf(cache.GetItemEntry(path, isFolder));
            const Seen expected = isFolder ? external : Seen{svn_wc_status_normal, "alice", "a.txt", ""};
            EXPECT_EQ(seen, expected) << relative;
        }
    }
}

// Subversion refuses to walk a folder that holds a name that is not UTF-8
// (as archives made on other systems have): the other items keep the values
// they had before such a name came, and the name itself is unversioned.
TEST(FolderStatus, ANameSubversionCannotReadBlanksNothingElse) {
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox;
    for (const char* name : {"normal.txt", "modified.txt", "props.txt", "deleted.txt", "missing.txt", "locked.txt"}) {
        sandbox.AddFile(name);
    }
    sandbox.AddFolder("sub");
    sandbox.AddFile("sub/inner.txt");
    // An empty folder that serves as the target of the external and of the two nested checkouts
    // below.
    sandbox.AddFolder("lib");
    sandbox.Svn({"propset", "--quiet", "svn:ignore", "*.o", sandbox.WorkingCopy()});
    sandbox.Svn({"propset", "--quiet", "svn:externals", "^/lib extern", sandbox.WorkingCopy()});
    sandbox.Commit("first", "alice");
    // Working copies inside this one, which its walk sees from outside.
    for (const char* nested : {"nested", "nested.o"}) {
        // Both checkouts look alike to the outer walk except for the name: nested.o matches the
        // *.o pattern and is expected as ignored, nested as unversioned.
        sandbox.Svn({"checkout", "--quiet", sandbox.RepositoryUrl() + "/lib", sandbox.WcPath(nested)});
    }
    sandbox.Svn({"propset", "--quiet", "colour", "blue", sandbox.WcPath("sub")});
    // This is revision 2. It sets colour on sub, so bob becomes the last author of sub and of the
    // root above it, while the files inside keep alice from revision 1.
    sandbox.Commit("second", "bob");
    // A property conflict on the folder: an older base, a local change, then
    // an update.
    sandbox.Svn({"update", "--quiet", "--depth", "empty", "-r", "1", sandbox.WcPath("sub")});
    // Revision 1 of sub has no colour property. The local value red then meets the incoming blue
    // of revision 2 in the update below, which leaves sub in conflict. Depth empty keeps both
    // updates to the folder itself, so sub/inner.txt stays normal.
    sandbox.Svn({"propset", "--quiet", "colour", "red", sandbox.WcPath("sub")});
    sandbox.Svn({"update", "--quiet", "--depth", "empty", sandbox.WcPath("sub")});
    test::WriteFile(sandbox.WcPath("modified.txt"), "changed\n");
    // A change to a property alone, with the contents untouched, has to count as modified just as
    // changed contents do.
    sandbox.Svn({"propset", "--quiet", "colour", "green", sandbox.WcPath("props.txt")});
    sandbox.Svn({"delete", "--quiet", sandbox.WcPath("deleted.txt")});
    // Removed behind Subversion's back, unlike deleted.txt above. It is reported as missing and
    // keeps its author, whereas a scheduled deletion is expected without one.
    std::filesystem::remove(sandbox.WcPath("missing.txt"));
    sandbox.Svn({"lock", "--quiet", sandbox.WcPath("locked.txt")}, "carol");
    sandbox.AddFile("added.txt");
    test::WriteFile(sandbox.WcPath("loose.txt"), "x\n");
    test::WriteFile(sandbox.WcPath("built.o"), "x\n");

    // The root row comes first on purpose, as does the sub row in the next table: the lambda below
    // takes front() as the expected entry of the folder walked for itself.
    const std::vector<CacheCase> rootLevel = {
        {"", true, {svn_wc_status_normal, "bob", "", ""}},
        {"normal.txt", false, {svn_wc_status_normal, "alice", "normal.txt", ""}},
        {"modified.txt", false, {svn_wc_status_modified, "alice", "modified.txt", ""}},
        {"props.txt", false, {svn_wc_status_modified, "alice", "props.txt", ""}},
        {"deleted.txt", false, {svn_wc_status_deleted, "", "deleted.txt", ""}},
        {"missing.txt", false, {svn_wc_status_missing, "alice", "missing.txt", ""}},
        {"locked.txt", false, {svn_wc_status_normal, "alice", "locked.txt", "carol"}},
        {"added.txt", false, {svn_wc_status_added, "", "added.txt", ""}},
        {"loose.txt", false, {svn_wc_status_unversioned, "", "", ""}},
        {"built.o", false, {svn_wc_status_ignored, "", "", ""}},
        {"sub", true, {svn_wc_status_conflicted, "bob", "sub", ""}},
        {"lib", true, {svn_wc_status_normal, "alice", "lib", ""}},
        {"extern", true, {svn_wc_status_external, "", "", ""}},
        {"nested", true, {svn_wc_status_unversioned, "", "", ""}},
        {"nested.o", true, {svn_wc_status_ignored, "", "", ""}},
    };
    const std::vector<CacheCase> subLevel = {
        {"sub", true, {svn_wc_status_conflicted, "bob", "sub", ""}},
        {"sub/inner.txt", false, {svn_wc_status_normal, "alice", "sub/inner.txt", ""}},
    };
    // Runs once with readable names and once with unreadable ones beside them, against the same
    // tables, so a value that differs between the two ways of walking fails the second run. Each
    // call uses a new cache, so nothing from the first run can answer.
    const auto expectEveryItem = [&] {
        SVNFolderStatus cache;
        CWorkingCopyPath file = PathOf(sandbox.WorkingCopy(), "normal.txt");
        cache.GetItemEntry(file, false);
        ExpectCached(cache, sandbox.WorkingCopy(), rootLevel);
        CWorkingCopyPath sub = PathOf(sandbox.WorkingCopy(), "sub");
        // The root level had to be checked before this call, because the walk of sub replaces it.
        // The sub row appears in both tables and must be the same seen from its parent and from
        // its own walk.
        cache.BuildCache(sub, true, false);
        ExpectCached(cache, sandbox.WorkingCopy(), subLevel);
        for (const std::string folder : {"", "sub"}) {
            CWorkingCopyPath itself = PathOf(sandbox.WorkingCopy(), folder);
            // BuildCache with its last argument true handles the folder alone. Its answer must
            // match the entry the same folder had as part of a wider walk.
            EXPECT_EQ(SeenOf(cache.BuildCache(itself, true, true)),
                      folder.empty() ? rootLevel.front().expected : subLevel.front().expected)
                << "walked for itself: " << folder;
        }
    };
    {
        SCOPED_TRACE("every name readable");
        expectEveryItem();
    }
    // In Latin-1 the byte E9 is é, but in UTF-8 it announces a sequence of three bytes, and the
    // dot after it cannot continue one, so the name is not valid UTF-8.
    const std::string latin1 = "caf\xE9.txt";
    test::WriteFile(sandbox.WcPath(latin1), "x\n");
    // A folder with such a name as well as a file, so that both kinds lie beside the readable
    // items.
    std::filesystem::create_directory(sandbox.WcPath("\xE9t\xE9"));
    // The literal is split because a hex escape takes as many hex digits as follow: written in one
    // piece, \xFC would swallow the b and the e of the name.
    test::WriteFile(sandbox.WcPath("sub/\xFC"
                                   "ber"),
                    "x\n");
    // Without this check the second run would prove nothing: it confirms that the library on its
    // own does refuse the folder now.
    ASSERT_FALSE(test::PlainStatusWalkSucceeds(sandbox.WorkingCopy()));
    {
        SCOPED_TRACE("names Subversion cannot read beside them");
        expectEveryItem();
    }
    // A host can only name it with U+FFFD in place of the byte.
    SVNFolderStatus cache;
    CWorkingCopyPath file = PathOf(sandbox.WorkingCopy(), "normal.txt");
    cache.GetItemEntry(file, false);
    ExpectCached(cache, sandbox.WorkingCopy(), {{latin1, false, {svn_wc_status_unversioned, "", "", ""}}});
}

TEST(FolderStatus, RelativeItemsAreNotWalked) {
    platform::testing::ManualClock clock;
    SVNFolderStatus cache;
    const Seen none{svn_wc_status_none, "", "", ""};
    CWorkingCopyPath file(u"relative.txt");
    // A relative file has no entry to offer: the answer is an empty one with status none, and
    // nothing is stored, as the next line shows.
    EXPECT_EQ(SeenOf(cache.BuildCache(file, false, false)), none);
    EXPECT_EQ(cache.GetCachedItem(file), nullptr);

    // A folder asked for itself gets its entry all the same.
    CWorkingCopyPath folder(u"relative");
    // Here the cache does keep an entry, but with status none and empty texts. A caller can
    // therefore not take a non-null result of GetCachedItem as proof that the folder is versioned.
    EXPECT_EQ(SeenOf(cache.BuildCache(folder, true, true)), none);
    ASSERT_NE(cache.GetCachedItem(folder), nullptr);
    EXPECT_EQ(SeenOf(*cache.GetCachedItem(folder)), none);
}

TEST(FolderStatus, NodeStatusOutsideTheKnownKindsIsStoredAsNone) {
    // Only values the enumeration can hold: 0 to 15.
    const std::vector<std::pair<int, int>> cases = {
        {0, svn_wc_status_none},
        {svn_wc_status_none, svn_wc_status_none},
        {svn_wc_status_unversioned, svn_wc_status_unversioned},
        {svn_wc_status_modified, svn_wc_status_modified},
        {svn_wc_status_incomplete, svn_wc_status_incomplete},
        {svn_wc_status_incomplete + 1, svn_wc_status_none},
    };
    WalkResult walked;
    AprPool pool;
    svn_lock_t lock{};
    lock.owner = "mallory";
    for (const auto& [reported, stored] : cases) {
        // The empty braces set the fields to zero or null, so only those filled in below can reach
        // the entry.
        svn_client_status_t record{};
        record.node_status = static_cast<svn_wc_status_kind>(reported);
        record.changed_author = "eve";
        record.repos_relpath = "trunk/x";
        record.lock = &lock;
        // The number in the name gives each case an entry of its own in the shared WalkResult, so
        // a later case cannot be answered by an earlier one.
        const std::string name = "/wc/item" + std::to_string(reported);
        EXPECT_EQ(WalkResult::CollectItemStatus(&walked, name.c_str(), &record, pool.get()), nullptr);
        CWorkingCopyPath path(Utf8ToUtf16(name));
        // The walk reports UTF-8 names with forward slashes, but Find is asked with the Windows
        // form of the path. Both spellings must lead to the same entry.
        const FolderStatusEntry* entry = walked.Find(path.WindowsFormText());
        ASSERT_NE(entry, nullptr) << reported;
        // Only the status is replaced when it is unknown. For the value 15, one past incomplete,
        // the entry becomes none but still carries eve, trunk/x and mallory.
        EXPECT_EQ(SeenOf(*entry), (Seen{stored, "eve", "trunk/x", "mallory"})) << reported;
    }

    // Without a record, the item is known by name only.
    EXPECT_EQ(WalkResult::CollectItemStatus(&walked, "/wc/bare", nullptr, pool.get()), nullptr);
    CWorkingCopyPath bare(u"/wc/bare");
    ASSERT_NE(walked.Find(bare.WindowsFormText()), nullptr);
    EXPECT_EQ(SeenOf(*walked.Find(bare.WindowsFormText())), (Seen{svn_wc_status_none, "", "", ""}));
}

TEST(FolderStatus, AWalkFindsEveryItemByItsFullPathWhereverItLies) {
    // A walk of /wc/dir reports the folder itself, its items and, from
    // a library that strays, paths elsewhere; each keeps its own entry.
    const std::vector<std::string> reported = {"/wc/dir",  "/wc/dir/a.txt",  "/wc/dir/sub", "/wc/dir/sub/deep.txt",
                                               "/wc/dirx", "/wc/other/b.txt"};
    // Among the reported paths, /wc/dirx begins with the same letters as /wc/dir without lying in
    // it. A comparison of beginnings that forgets the separator would take it for a child of the
    // walked folder.
    WalkResult walked;
    walked.WalkingFolder(CWorkingCopyPath(u"/wc/dir").WindowsFormText());
    AprPool pool;
    for (const std::string& path : reported) {
        svn_client_status_t record{};
        record.node_status = svn_wc_status_normal;
        // The path doubles as the author, so an entry found under the wrong path gives itself away
        // by its text.
        record.changed_author = path.c_str();
        WalkResult::CollectItemStatus(&walked, path.c_str(), &record, pool.get());
    }
    for (const std::string& path : reported) {
        const FolderStatusEntry* entry = walked.Find(CWorkingCopyPath(Utf8ToUtf16(path)).WindowsFormText());
        ASSERT_NE(entry, nullptr) << path;
        EXPECT_STREQ(entry->author, path.c_str());
    }
    // A name of the folder asked for in another folder, or deeper, is not there.
    for (const char* absent : {"/wc/other/a.txt", "/wc/a.txt", "/wc/dir/sub/a.txt", "/wc/dir/b.txt"}) {
        // Each of these would be found if only part of the path were compared. For example,
        // /wc/other holds b.txt and /wc/dir holds a.txt, so neither /wc/other/a.txt nor
        // /wc/dir/b.txt may match by name alone.
        EXPECT_EQ(walked.Find(CWorkingCopyPath(Utf8ToUtf16(absent)).WindowsFormText()), nullptr) << absent;
    }
}

TEST(FolderStatus, LifetimeGrowsBy2000MsPer200Entries) {
    // The lifetime is 2000 ms times the whole number of 200s in the count, with one as the least
    // factor. So 399 entries give 2000, 400 give 4000, 599 still give 4000, and 2199 give ten
    // times 2000.
    const std::vector<std::pair<int, std::uint64_t>> cases = {
        {0, 2000}, {1, 2000}, {399, 2000}, {400, 4000}, {599, 4000}, {600, 6000}, {2000, 20000}, {2199, 20000},
    };
    WalkResult walked;
    AprPool pool;
    int stored = 0;
    for (const auto& [entries, lifetime] : cases) {
        // The same WalkResult is filled further from case to case, starting where the last one
        // stopped. The counts in the table must therefore rise; a smaller one after a larger would
        // be checked against too many entries.
        for (; stored < entries; ++stored) {
            const std::string name = "/wc/f" + std::to_string(stored);
            WalkResult::CollectItemStatus(&walked, name.c_str(), nullptr, pool.get());
        }
        EXPECT_EQ(walked.Lifetime(), lifetime) << entries << " entries";
    }
}

TEST(FolderStatus, EntriesLiveExactlyTheirLifetime) {
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox;
    // Nine files and their folder make ten entries, far below 400, so the shortest lifetime of
    // 2000 ms applies.
    for (int i = 0; i < 9; ++i) {
        sandbox.AddFile(std::string("f").append(std::to_string(i)).append(".txt"));
    }
    sandbox.Commit("files", "alice");
    SVNFolderStatus cache;
    CWorkingCopyPath first = PathOf(sandbox.WorkingCopy(), "f0.txt");
    CWorkingCopyPath second = PathOf(sandbox.WorkingCopy(), "f1.txt");
    EXPECT_STREQ(cache.GetItemEntry(first, false).lockOwner, "");
    const std::uint64_t walkedAt = clock.Now();
    // Taken after the walk, so the cached entry cannot know of it. The lock owner tells from here
    // on whether an answer is old or new.
    sandbox.Svn({"lock", "--quiet", sandbox.WcPath("f0.txt")}, "bob");

    // An entry aged exactly 2000 ms is still valid; at 2001 ms it is not.
    clock.Advance(2000);
    EXPECT_STREQ(cache.GetItemEntry(first, false).lockOwner, "") << "answered from the cache";
    clock.Advance(1);
    EXPECT_EQ(cache.GetCachedItem(first), nullptr);
    // Back at the time of the walk the entries would count as fresh again if they were still
    // there. A null pointer for the second file therefore means they were really removed, not
    // merely judged too old.
    clock.Set(walkedAt);
    EXPECT_EQ(cache.GetCachedItem(second), nullptr) << "the timed-out lookup emptied the cache";
    EXPECT_STREQ(cache.GetItemEntry(first, false).lockOwner, "bob") << "walked again";
}

TEST(FolderStatus, InvalidationSignalFromAnotherProcessEmptiesTheCacheOnce) {
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox({"a.txt"});
    SVNFolderStatus cache;
    CWorkingCopyPath item = PathOf(sandbox.WorkingCopy(), "a.txt");
    EXPECT_STREQ(cache.GetItemEntry(item, false).lockOwner, "");
    sandbox.Svn({"lock", "--quiet", sandbox.WcPath("a.txt")}, "bob");

    const auto signal = test::SignalInvalidationFromAnotherProcess;
    ASSERT_TRUE(signal());

    // The entry is still within its lifetime, as the clock has not moved, so only the signal can
    // have removed it.
    EXPECT_EQ(cache.GetCachedItem(item), nullptr);
    EXPECT_STREQ(cache.GetItemEntry(item, false).lockOwner, "bob");
    EXPECT_NE(cache.GetCachedItem(item), nullptr) << "one signal empties the cache once";

    // A lookup that finds nothing leaves a signal pending for the next hit.
    test::WriteFile(sandbox.WcPath("new.txt"), "x\n");
    // Created after the last walk, so the cache has no entry for it and the lookup below is a sure
    // miss.
    CWorkingCopyPath created = PathOf(sandbox.WorkingCopy(), "new.txt");
    ASSERT_TRUE(signal());
    EXPECT_EQ(cache.GetCachedItem(created), nullptr);
    EXPECT_EQ(cache.GetCachedItem(item), nullptr) << "the miss left the signal pending";
    // A walk discards a pending signal, so its fresh entries stay.
    ASSERT_TRUE(signal());
    // The file is not cached, so this lookup walks the folder. The walk reads the disk after the
    // signal came, which makes the signal obsolete; were it kept, the next lookup would throw away
    // entries that are already current.
    EXPECT_EQ(cache.GetItemEntry(created, false).status, svn_wc_status_unversioned);
    EXPECT_NE(cache.GetCachedItem(item), nullptr) << "the signal went with the walk";
}

// Runs in a child process, chosen by this text, which must match the role named in the table of
// the test below. Its cache starts empty, so the lookup walks the folder, and a walk discards a
// pending signal: the very step that could take it from the parent's cache.
const test::ChildRole kLockOwnerSeenByACacheOfItsOwn("lock owner seen by a cache of its own",
                                                     [](const test::ChildArguments& arguments) {
                                                         SVNFolderStatus own;
                                                         CWorkingCopyPath mine(Utf8ToUtf16(arguments.at(0)));
                                                         // The parent reads exactly this one line as the
                                                         // child's report, and endl flushes it before the
                                                         // child ends.
                                                         std::cout << own.GetItemEntry(mine, false).lockOwner
                                                                   << std::endl;
                                                         return 0;
                                                     });

const test::ChildRole kTakeTheInvalidationSignal("take the invalidation signal", [](const test::ChildArguments&) {
    // The second argument makes this an auto-reset event. If one of this name already exists, the
    // call opens that one and ignores the two flags, so the child deals with the same event as the
    // sender.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    // A timeout of 0 only polls. A successful wait resets an auto-reset event, so the child really
    // uses the signal up.
    const bool consumed = event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    std::cout << (consumed ? "taken" : "not there") << std::endl;
    return 0;
});

// Two hosts of one user (two file manager windows, a file manager and the
// command-line host) each keep a cache; a signal must empty both, whatever
// the other process does with the event first.
TEST(FolderStatus, EverySignalReachesEveryProcessThatKeepsACache) {
    platform::testing::ManualClock clock;  // no entry times out here
    test::SvnSandbox sandbox;
    const struct {
        const char* otherProcess;
        const char* file;
        std::string role;
        std::string tells;
    } cases[] = {
        {"walks the folder with a cache of its own", "walked.txt", "lock owner seen by a cache of its own", "bob"},
        {"waits on the event like any program", "waited.txt", "take the invalidation signal", "taken"},
    };
    // The files are committed before any cache exists, so the cases below differ only in what the
    // other process does.
    for (const auto& c : cases) {
        sandbox.AddFile(c.file);
    }
    sandbox.Commit("files", "alice");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.otherProcess);
        SVNFolderStatus cache;
        CWorkingCopyPath item = PathOf(sandbox.WorkingCopy(), c.file);
        EXPECT_STREQ(cache.GetItemEntry(item, false).lockOwner, "");
        sandbox.Svn({"lock", "--quiet", sandbox.WcPath(c.file)}, "bob");
        // The signal must be sent before the child starts, so that the child finds it pending and
        // gets its chance to use it up before this process looks.
        ASSERT_TRUE(test::SignalInvalidationFromAnotherProcess());
        test::ChildProcess other(test::RoleCommand(c.role, {sandbox.WcPath(c.file)}));
        // Shows that the child did its part: bob means that it walked after the lock was taken,
        // taken means that the event was set and is now reset. Otherwise the check on this cache
        // would prove little.
        EXPECT_EQ(other.ReadLine(), c.tells);
        ASSERT_EQ(other.Wait(), 0);
        EXPECT_EQ(cache.GetCachedItem(item), nullptr) << "the signal emptied this cache too";
        EXPECT_STREQ(cache.GetItemEntry(item, false).lockOwner, "bob");
    }
}

TEST(FolderStatus, BlockStatusHoldsWalksBackWhileTortoiseProcRuns) {
    platform::testing::ManualClock clock;
    // The clock stands outside the loop, so the second pass continues from the time of the first
    // and the step of 2001 ms also outdates the setting read there.
    for (const DWORD blockStatus : {1u, 0u}) {
        SCOPED_TRACE(blockStatus);
        test::SetBlockStatus(blockStatus);
        // The setting is read again once its cached value is older than 2000 ms.
        clock.Advance(2001);
        test::SvnSandbox sandbox;
        sandbox.AddFile("a.txt");
        sandbox.AddFolder("sub");
        sandbox.AddFile("sub/b.txt");
        sandbox.Commit("files", "alice");
        SVNFolderStatus cache;
        CWorkingCopyPath item = PathOf(sandbox.WorkingCopy(), "a.txt");
        CWorkingCopyPath other = PathOf(sandbox.WorkingCopy(), "sub/b.txt");
        // Fills the cache before the mutex is held; with BlockStatus at 1 this walk would
        // otherwise be held back too.
        EXPECT_STREQ(cache.GetItemEntry(item, false).author, "alice");

        test::MutexHolder tortoiseProc("TortoiseProc.exe");
        // sub/b.txt lies outside the walked level, so a lookup has to walk. With the setting at 1
        // it gets status none and the old entries stay; with 0 the walk goes ahead and replaces
        // them.
        const Seen answer = SeenOf(cache.GetItemEntry(other, false));
        if (blockStatus != 0) {
            EXPECT_EQ(answer, (Seen{svn_wc_status_none, "", "", ""}));
            EXPECT_NE(cache.GetCachedItem(item), nullptr) << "the cache is left as it was";
        } else {
            EXPECT_EQ(answer, (Seen{svn_wc_status_normal, "alice", "sub/b.txt", ""}));
            EXPECT_EQ(cache.GetCachedItem(item), nullptr);
        }
    }
    // Puts the setting back to 0 so that tests run later in the same process are not held back.
    test::SetBlockStatus(0);
}

TEST(FolderStatus, FailedWalkKeepsTheEarlierBuildTime) {
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox;
    sandbox.AddFile("root.txt");
    sandbox.AddFolder("d");
    sandbox.AddFile("d/a.txt", "aaaa\n");
    sandbox.AddFile("d/b.txt", "bbbb\n");
    sandbox.Commit("files", "alice");
    SVNFolderStatus cache;
    CWorkingCopyPath root = PathOf(sandbox.WorkingCopy(), "root.txt");
    // This complete walk at time 0 sets the build time that the entries of the failed walk are
    // later measured by.
    EXPECT_STREQ(cache.GetItemEntry(root, false).author, "alice");

    // d/b.txt now looks touched but keeps its size, so the walk has to
    // compare it with its pristine copy, which is gone: the walk of d fails
    // after it has reported d and d/a.txt.
    const std::string pristine = sandbox.WcPath(".svn/pristine");
    std::filesystem::rename(pristine, sandbox.WcPath("kept-pristine"));
    std::filesystem::create_directory(pristine);
    test::WriteFile(sandbox.WcPath("d/b.txt"), "BBBB\n");
    std::filesystem::last_write_time(sandbox.WcPath("d/b.txt"), std::filesystem::file_time_type{});

    clock.Advance(1500);
    CWorkingCopyPath a = PathOf(sandbox.WorkingCopy(), "d/a.txt");
    // The walk did report d/a.txt properly, but because it ended in an error the caller gets
    // status none, not the partial result.
    EXPECT_EQ(SeenOf(cache.GetItemEntry(a, false)), (Seen{svn_wc_status_none, "", "", ""}));
    ASSERT_NE(cache.GetCachedItem(a), nullptr) << "entries stored before the error remain";
    EXPECT_STREQ(cache.GetCachedItem(a)->author, "alice");
    // The clock now stands at 2001. The entries for d were stored at 1500 and are only 501 ms old,
    // but they are measured from the walk at 0 and so have just passed 2000 ms.
    clock.Advance(501);
    EXPECT_EQ(cache.GetCachedItem(a), nullptr) << "they age from the earlier walk";

    // Failing again long after the last complete walk, its early entries
    // are already too old; the failure itself answers for a lifetime.
    EXPECT_EQ(SeenOf(cache.GetItemEntry(a, false)), (Seen{svn_wc_status_none, "", "", ""}));
    // From here on a walk of d would succeed, so a further answer of none can come only from the
    // remembered failure.
    std::filesystem::remove_all(pristine);
    std::filesystem::rename(sandbox.WcPath("kept-pristine"), pristine);
    clock.Advance(2000);
    // The clock is at 4001, exactly 2000 ms after the second failure at 2001. The first failure,
    // at 1500, would have run out at 3500, so the later one is what counts. One millisecond more
    // and the folder is walked.
    EXPECT_EQ(SeenOf(cache.GetItemEntry(a, false)), (Seen{svn_wc_status_none, "", "", ""})) << "not walked again";
    clock.Advance(1);
    EXPECT_EQ(SeenOf(cache.GetItemEntry(a, false)), (Seen{svn_wc_status_normal, "alice", "d/a.txt", ""}));
}

TEST(FolderStatus, FailedWalkIsRememberedLikeOneThatWorked) {
    // A working copy that needs "svn upgrade" counts as versioned, yet every
    // walk of it fails. Once repaired, a walk would show the author again:
    // until then, what answers is the remembered failure, not a new walk.
    struct Case {
        std::string name;
        // Gets the clock of the running case, because a new one is made in each pass of the loop.
        std::function<void(platform::testing::ManualClock&)> meanwhile;
        bool walkedAgain;
    };
    const std::vector<Case> cases = {
        {"nothing happened", [](platform::testing::ManualClock& clock) { clock.Advance(2000); }, false},
        {"lifetime over", [](platform::testing::ManualClock& clock) { clock.Advance(2001); }, true},
        {"invalidated",
         [](platform::testing::ManualClock&) { ASSERT_TRUE(test::SignalInvalidationFromAnotherProcess()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::ManualClock clock;
        test::SvnSandbox sandbox;
        sandbox.AddFile("a.txt");
        sandbox.AddFile("b.txt");
        sandbox.AddFolder("sub");
        sandbox.Commit("files", "alice");
        const std::string database = sandbox.WcPath(".svn/wc.db");
        // Lowers the format number in the database so that the library asks for an upgrade.
        // Setting it back to 31 further down is the whole repair, since nothing else was altered.
        test::RunOrFail({"sqlite3", database, "PRAGMA user_version=29"});

        SVNFolderStatus cache;
        const Seen none{svn_wc_status_none, "", "", ""};
        CWorkingCopyPath a = PathOf(sandbox.WorkingCopy(), "a.txt");
        CWorkingCopyPath b = PathOf(sandbox.WorkingCopy(), "b.txt");
        CWorkingCopyPath folder = PathOf(sandbox.WorkingCopy(), "");
        EXPECT_EQ(SeenOf(cache.GetItemEntry(a, false)), none);
        test::RunOrFail({"sqlite3", database, "PRAGMA user_version=31"});
        // b.txt was not asked for before. The failure belongs to the folder, so it answers for its
        // other items and, on the next line, for the folder asked for as such.
        EXPECT_EQ(SeenOf(cache.GetItemEntry(b, false)), none) << "another item of the folder that failed";
        EXPECT_EQ(SeenOf(cache.GetItemEntry(folder, true)), none) << "the folder itself";

        c.meanwhile(clock);
        const Seen expected = c.walkedAgain ? Seen{svn_wc_status_normal, "alice", "b.txt", ""} : none;
        // The lookup is for b.txt although a.txt caused the failure, so a renewed walk has to come
        // from the folder's failure running out or being invalidated.
        EXPECT_EQ(SeenOf(cache.GetItemEntry(b, false)), expected);
    }
}

TEST(FolderStatus, FailedWalkOfOneFolderLeavesOthersToTheirOwnWalk) {
    platform::testing::ManualClock clock;
    test::SvnSandbox broken({"a.txt"});
    test::SvnSandbox healthy({"c.txt"}, "carol");
    // Left broken to the end: the good answer for the second working copy must come while the
    // failure of the first is still remembered.
    test::RunOrFail({"sqlite3", broken.WcPath(".svn/wc.db"), "PRAGMA user_version=29"});

    SVNFolderStatus cache;
    CWorkingCopyPath a = PathOf(broken.WorkingCopy(), "a.txt");
    CWorkingCopyPath c = PathOf(healthy.WorkingCopy(), "c.txt");
    EXPECT_EQ(SeenOf(cache.GetItemEntry(a, false)), (Seen{svn_wc_status_none, "", "", ""}));
    EXPECT_EQ(SeenOf(cache.GetItemEntry(c, false)), (Seen{svn_wc_status_normal, "carol", "c.txt", ""}));
}

// Only a bound for a broken build: a request stuck in the library's own wait
// of ten seconds for a held database, or a walk that never starts. What is
// expected in time comes long before it, and a held database is let go as
// soon as the answer came.
constexpr auto kStuck = std::chrono::seconds(8);

TEST(FolderStatus, BusyWorkingCopyAnswersWhileItsDatabaseIsHeld) {
    // Two places can meet the held database: the question whether the folder is versioned, and the
    // walk itself. The first pass answers the question beforehand so that only the walk is held
    // up; the second leaves both to the request.
    for (const bool checkedBefore : {true, false}) {
        SCOPED_TRACE(checkedBefore ? "folder already known as versioned" : "folder checked while held");
        platform::testing::ManualClock clock;
        test::SvnSandbox sandbox({"a.txt"});
        SVNFolderStatus cache;
        CWorkingCopyPath item = PathOf(sandbox.WorkingCopy(), "a.txt");
        if (checkedBefore) {
            ASSERT_TRUE(GetShellCache().IsVersionedFolder(item.WindowsForm(), false));
        }

        test::DatabaseHolder commit(sandbox.WcPath(".svn/wc.db"));
        std::promise<Seen> answer;
        std::future<Seen> answered = answer.get_future();
        // The request runs on a thread of its own so that the test can stop waiting and release
        // the database, instead of hanging together with it.
        std::thread request([&] { answer.set_value(SeenOf(cache.GetItemEntry(item, false))); });
        // Noted before the release; afterwards a late answer could not be told from one given in
        // time. This wait runs on real time, while the cache's ManualClock stands still.
        const bool answeredWhileHeld = answered.wait_for(kStuck) == std::future_status::ready;
        commit.Release();
        // The thread is joined before the checks because destroying a thread that is still
        // joinable ends the whole process.
        request.join();
        EXPECT_TRUE(answeredWhileHeld);
        EXPECT_EQ(answered.get(), (Seen{svn_wc_status_none, "", "", ""}));

        clock.Advance(2001);
        EXPECT_EQ(SeenOf(cache.GetItemEntry(item, false)), (Seen{svn_wc_status_normal, "alice", "a.txt", ""}))
            << "walked again once the database is free and the failure is old";
    }
}

TEST(FolderStatus, RequestsThatNeedNoWalkGoOnWhileAnotherThreadWalks) {
    platform::testing::ManualClock clock;
    test::SvnSandbox busy({"a.txt"});
    test::SvnSandbox cached({"c.txt"}, "carol");
    const std::string outside = busy.Root() + "/outside.txt";
    test::WriteFile(outside, "x\n");

    // Walks here wait for a held database until it is free.
    SVNFolderStatus cache(600'000);
    CWorkingCopyPath busyItem = PathOf(busy.WorkingCopy(), "a.txt");
    // Asked before the database is held, so that the walker does not have to put this question to
    // a held database and goes on to the walk.
    ASSERT_TRUE(GetShellCache().IsVersionedFolder(busyItem.WindowsForm(), false));
    CWorkingCopyPath cachedItem = PathOf(cached.WorkingCopy(), "c.txt");
    const Seen carol{svn_wc_status_normal, "carol", "c.txt", ""};
    // Stores carol's entry before the walker starts, so that there is something fresh to answer
    // from during the walk.
    EXPECT_EQ(SeenOf(cache.GetItemEntry(cachedItem, false)), carol);

    const std::string database = busy.WcPath(".svn/wc.db");
    test::DatabaseHolder commit(database);
    std::promise<Seen> walkAnswer;
    std::future<Seen> walked = walkAnswer.get_future();
    std::thread walker([&] { walkAnswer.set_value(SeenOf(cache.GetItemEntry(busyItem, false))); });
    // The walker has the database open once it waits inside the library.
    ASSERT_TRUE(test::ThisProcessOpens(database, kStuck)) << "the walk never started";

    struct Case {
        std::string name;
        std::string path;
        Seen expected;
    };
    const std::vector<Case> cases = {
        {"outside any working copy", outside, {svn_wc_status_none, "", "", ""}},
        {"fresh in the cache", cached.WcPath("c.txt"), carol},
    };
    std::vector<std::future<Seen>> answers;
    for (const auto& c : cases) {
        // The launch policy forces separate threads; a deferred task would run only when get is
        // called, after the walk is over.
        answers.push_back(std::async(std::launch::async, [&cache, &c] {
            CWorkingCopyPath item(Utf8ToUtf16(c.path));
            // WithItemEntry hands the entry to a function, and SeenOf copies what is needed there.
            // The entry itself is not kept, since the other thread's walk may replace it.
            return cache.WithItemEntry(item, false, [](const FolderStatusEntry& entry) { return SeenOf(entry); });
        }));
    }
    std::vector<bool> answeredDuringTheWalk;
    for (auto& answer : answers) {
        answeredDuringTheWalk.push_back(answer.wait_for(kStuck) == std::future_status::ready);
    }
    // A wait of zero seconds only asks whether the walk has finished. If it had, the two answers
    // could have come after it and would not show that they went on beside it.
    const bool walkStillWaiting = walked.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    commit.Release();
    walker.join();

    EXPECT_TRUE(walkStillWaiting);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(answeredDuringTheWalk[i]);
        EXPECT_EQ(answers[i].get(), cases[i].expected);
    }
    EXPECT_EQ(walked.get(), (Seen{svn_wc_status_normal, "alice", "a.txt", ""})) << "the walk went on once free";
}

TEST(FolderStatus, SignalWhileAnotherThreadWalksIsNotLost) {
    // The pass without a signal is the control: it shows that the unversioned folder is really
    // answered from the cache and that the later lock stays unseen when nothing tells of it.
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "signalled during the walk" : "no signal");
        platform::testing::ManualClock clock;
        test::SvnSandbox busy({"a.txt"});
        test::SvnSandbox other({"c.txt"}, "carol");
        // Has to exist before the walk of c.txt below, which is what stores it as unversioned.
        std::filesystem::create_directory(other.WcPath("loose"));

        SVNFolderStatus cache(600'000);
        CWorkingCopyPath busyItem = PathOf(busy.WorkingCopy(), "a.txt");
        CWorkingCopyPath otherItem = PathOf(other.WorkingCopy(), "c.txt");
        ASSERT_TRUE(GetShellCache().IsVersionedFolder(busyItem.WindowsForm(), false));
        EXPECT_STREQ(cache.GetItemEntry(otherItem, false).author, "carol");

        const std::string database = busy.WcPath(".svn/wc.db");
        auto commit = std::make_unique<test::DatabaseHolder>(database);
        std::thread walker([&] { EXPECT_STREQ(cache.GetItemEntry(busyItem, false).author, "alice"); });
        ASSERT_TRUE(test::ThisProcessOpens(database, kStuck)) << "the walk never started";
        if (signalled) {
            // Sent once the walk has the database open, so it arrives in the middle of the walk,
            // which must not treat it as older than its own results.
            ASSERT_TRUE(test::SignalInvalidationFromAnotherProcess());
        }
        // An unversioned folder from the earlier walk: answered from the
        // cache without a walk, and the lookup spends the signal.
        auto lookup = std::async(std::launch::async, [&] {
            CWorkingCopyPath loose = PathOf(other.WorkingCopy(), "loose");
            return cache.WithItemEntry(loose, true, [](const FolderStatusEntry& entry) { return entry.status; });
        });
        EXPECT_EQ(lookup.wait_for(kStuck), std::future_status::ready);
        commit.reset();
        walker.join();
        // With a signal the lookup empties the cache, and a folder outside version control gets
        // status none without a walk. Without one, the stored entry still says unversioned.
        EXPECT_EQ(lookup.get(), signalled ? svn_wc_status_none : svn_wc_status_unversioned);

        // A change the walk may have missed: only the signal tells of it.
        busy.Svn({"lock", "--quiet", busy.WcPath("a.txt")}, "bob");
        // The clock has not moved, so the walker's entry is fresh by age. With the signal it must
        // be dropped all the same, although the other lookup already used the signal up, and the
        // new walk sees bob. Without it the old entry answers with no lock owner.
        EXPECT_STREQ(cache.GetItemEntry(busyItem, false).lockOwner, signalled ? "bob" : "");
    }
}

TEST(FolderStatus, DeepItemsAreFoundInTheCache) {
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox;
    std::string relative;
    const std::string level(60, 'd');
    // Adds folders with names of 60 letters until the path reaches 260 characters, the classic
    // Windows path limit, whatever the length of the sandbox's own root.
    while (sandbox.WcPath(relative).size() < 260) {
        relative += (relative.empty() ? "" : "/") + level;
        sandbox.AddFolder(relative);
    }
    const std::string deep = relative + "/deep.txt";
    const std::string sibling = relative + "/sibling.txt";
    sandbox.AddFile(deep);
    sandbox.AddFile(sibling);
    sandbox.Commit("deep", "alice");

    SVNFolderStatus cache;
    CWorkingCopyPath item = PathOf(sandbox.WorkingCopy(), deep);
    ASSERT_EQ(std::u16string(item.WindowsForm()).substr(0, 4), u"\\\\?\\");
    EXPECT_EQ(SeenOf(cache.GetItemEntry(item, false)), (Seen{svn_wc_status_normal, "alice", deep, ""}));
    // The sibling is locked after the walk. An empty lock owner in the next lookup shows that its
    // long path was found in the cache.
    sandbox.Svn({"lock", "--quiet", sandbox.WcPath(sibling)}, "bob");
    CWorkingCopyPath other = PathOf(sandbox.WorkingCopy(), sibling);
    EXPECT_EQ(SeenOf(cache.GetItemEntry(other, false)), (Seen{svn_wc_status_normal, "alice", sibling, ""}))
        << "answered from the cache, not walked again";
}

TEST(FolderStatus, WalksNonAsciiNamesInAProcessThatNeverSetALocale) {
    // A program starts in the C locale until it calls setlocale. If something had set another one
    // earlier, the test would no longer cover the case it is meant for.
    ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    platform::testing::ManualClock clock;
    test::SvnSandbox sandbox({"été.txt"});

    // Without a UTF-8 character set on the walking thread the library
    // refuses the whole folder.
    EXPECT_FALSE(test::PlainStatusWalkSucceeds(sandbox.WorkingCopy()));

    SVNFolderStatus cache;
    CWorkingCopyPath item = PathOf(sandbox.WorkingCopy(), "été.txt");
    EXPECT_EQ(SeenOf(cache.GetItemEntry(item, false)), (Seen{svn_wc_status_normal, "alice", "été.txt", ""}));
    // The cache has to provide the character set for its walk without changing what the calling
    // thread sees afterwards.
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
}

TEST(FolderStatus, ConcurrentRequestsEachSeeTheirOwnItem) {
    test::SvnSandbox first({"a.txt"});
    test::SvnSandbox second({"b.txt"}, "bob");
    struct Request {
        std::string root;
        std::string relative;
        std::string author;
    };
    const std::vector<Request> requests = {
        {first.WorkingCopy(), "a.txt", "alice"},
        {second.WorkingCopy(), "b.txt", "bob"},
    };

    SVNFolderStatus cache;
    // Counts the callbacks running at this moment; overlaps counts those that began while another
    // was still running.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    // One slot per thread. Each thread writes only to its own, so plain integers do without a
    // lock, and they are read after the threads have been joined.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 30; ++i) {
                // Threads alternate between the two folders, so most requests walk.
                const Request& request = requests[(i + t) % requests.size()];
                // The index adds the thread's number to the round: in round 0, threads 0 and 2 ask
                // for a.txt while 1 and 3 ask for b.txt, and in round 1 they swap. The two folders
                // thus keep pushing each other out of the cache.
                CWorkingCopyPath path = PathOf(request.root, request.relative);
                const std::string author = cache.WithItemEntry(path, false, [&](const FolderStatusEntry& e) {
                    // fetch_add returns the count from before, so anything but 0 means that
                    // another callback was already inside.
                    overlaps += inside.fetch_add(1) == 0 ? 0 : 1;
                    // Gives the other threads every chance to step in while
                    // the texts are read.
                    for (int n = 0; n < 100; ++n) {
                        std::this_thread::yield();
                    }
                    // The author is a pointer into text owned by the cache, which another thread's
                    // walk may replace once the callback ends. It is copied before the counter
                    // goes down, so the reading itself lies within the watched span.
                    std::string copied = e.author;
                    inside.fetch_sub(1);
                    return copied;
                });
                mismatches[t] += author == request.author ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // Callbacks must run strictly one after another, even though the yields invite the other three
    // threads in.
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace tarnwick
