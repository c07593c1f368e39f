/*
 * Checks CWorkingCopyPath: the forms one path can take, how two paths compare, and what the object
 * remembers about the item on disk. An object starts either from text, which is normalised to a
 * slash form, or from a Windows form, which is kept nearly as given; many tests run both ways
 * because the results differ. The Subversion form is checked against a table and against the svn
 * program itself. The last tests use real folders and staged failures of GetFileAttributesExW to
 * show which answers are kept and which are asked for again.
 */
#include <gtest/gtest.h>

#include <svn_pools.h>

#include <filesystem>
#include <string>

#include "paths/encoding.h"
#include "paths/working_copy_path.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using platform::testing::Api;
using tarnwick::CWorkingCopyPath;
using tarnwick::Utf16ToUtf8;
using tarnwick::Utf8ToUtf16;
using tarnwick::test::TempDir;
using tarnwick::test::WindowsForm;

CWorkingCopyPath FromWindowsForm(std::u16string_view text) {
    CWorkingCopyPath path;
    path.SetFromWindowsForm(text);
    return path;
}

// Owns an APR pool for one test. The conversion operator lets it stand wherever an apr_pool_t* is
// expected. Whatever was allocated from the pool goes with it, so strings that live there must not
// outlast this object.
class Pool {
public:
    Pool() : m_pool(svn_pool_create(nullptr)) {}
    ~Pool() { svn_pool_destroy(m_pool); }
    // Two owners would destroy the same pool twice.
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    operator apr_pool_t*() const { return m_pool; }

private:
    apr_pool_t* m_pool;
};

// GoogleTest makes a new fixture object for each test, so the scope opens before the test body and
// closes after it, and a test can set faults without a scope of its own.
class FaultsCleared : public testing::Test {
protected:
    platform::testing::FaultScope m_faults;
};

TEST(WorkingCopyPathForms, FromText) {
    // The slash form is seen through equality: an object with no Windows form
    // compares slash forms.
    const struct {
        std::u16string text;
        std::u16string slashForm;
        std::u16string windowsForm;
    } cases[] = {
        {u"C:", u"C:/", u"C:\\"},
        {u"C:\\", u"C:/", u"C:\\"},
        {u"C:\\dir\\", u"C:/dir", u"C:\\dir"},
        {u"C:/dir//", u"C:/dir", u"C:\\dir"},
        {u"\\\\?\\C:\\dir", u"C:/dir", u"C:\\dir"},
        {u"\\\\server\\share\\", u"//server/share", u"\\\\server\\share"},
        {u"file:////server/share", u"file://server/share", u"file:\\\\server\\share"},
        {u"/home/u/wc/a.txt", u"/home/u/wc/a.txt", u"\\home\\u\\wc\\a.txt"},
        {u"dir\\file", u"dir/file", u"dir\\file"},
        {u"///", u"", u""},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        CWorkingCopyPath path(c.text);
        CWorkingCopyPath expected(c.slashForm);
        // The near miss makes sure that equality really looks at the text; a comparison that held
        // for everything would pass the check above.
        CWorkingCopyPath other(c.slashForm + u"x");
        EXPECT_TRUE(path.SamePathAs(expected)) << Utf16ToUtf8(c.text);
        EXPECT_FALSE(path.SamePathAs(other)) << Utf16ToUtf8(c.text);
        EXPECT_EQ(path.WindowsFormText(), c.windowsForm) << Utf16ToUtf8(c.text);
        EXPECT_EQ(std::u16string(path.WindowsForm()), c.windowsForm) << Utf16ToUtf8(c.text);
    }
}

TEST(WorkingCopyPathForms, FromWindowsForm) {
    const struct {
        std::u16string text;
        std::u16string windowsForm;
    } cases[] = {
        {u"C:", u"C:\\"},
        {u"C:\\dir\\", u"C:\\dir\\"},  // kept as passed in
        {u"\\\\?\\C:\\dir", u"C:\\dir"},
        {u"/home/u/x", u"/home/u/x"},
        {u"\\home\\u\\x", u"\\home\\u\\x"},
    };
    for (const auto& c : cases) {
        CWorkingCopyPath path = FromWindowsForm(c.text);
        EXPECT_EQ(path.WindowsFormText(), c.windowsForm) << Utf16ToUtf8(c.text);
        EXPECT_EQ(std::u16string(path.WindowsForm()), c.windowsForm) << Utf16ToUtf8(c.text);
    }
    CWorkingCopyPath fromNull(u"/old");
    // The cast gives the null a character pointer type, which selects the overload for pointers.
    // Null replaces the earlier /old with an empty path and does not leave it in place.
    fromNull.SetFromWindowsForm(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(std::u16string(fromNull.WindowsForm()), u"");
}

TEST(WorkingCopyPathForms, LongFormsGetThePrefixFrom248Characters) {
    for (const std::size_t length : {247u, 248u, 300u}) {
        // The leading backslash counts towards the length: 1 + 247 characters reach 248 and bring
        // the prefix, 1 + 246 do not.
        const std::u16string windowsForm = u"\\" + std::u16string(length - 1, u'a');
        const std::u16string expected = length < 248 ? windowsForm : u"\\\\?\\" + windowsForm;
        CWorkingCopyPath fromText(u"/" + std::u16string(length - 1, u'a'));
        CWorkingCopyPath set = FromWindowsForm(windowsForm);
        for (CWorkingCopyPath* path : {&fromText, &set}) {
            EXPECT_EQ(std::u16string(path->WindowsForm()), expected) << length;
            // The text form stays without the prefix at all three lengths, so it is the one to
            // compare or show, while WindowsForm() is the one for system calls.
            EXPECT_EQ(path->WindowsFormText(), windowsForm) << length;
        }
    }
    // The prefix goes in front of whatever the Windows form holds.
    const std::u16string unc = u"\\\\server\\" + std::u16string(250, u's');
    EXPECT_EQ(std::u16string(FromWindowsForm(unc).WindowsForm()), u"\\\\?\\" + unc);
}

TEST(WorkingCopyPathForms, EmptyObjectHasOnlyEmptyForms) {
    Pool pool;
    CWorkingCopyPath path;
    EXPECT_EQ(std::u16string(path.WindowsForm()), u"");
    EXPECT_STREQ(path.SubversionForm(pool), "");
    EXPECT_EQ(path.WindowsFormText(), u"");
    CWorkingCopyPath cleared(u"/home/u");
    cleared.Clear();
    // Clearing has to drop the derived forms along with the source text, or the old path would
    // still show through one of them.
    EXPECT_TRUE(cleared.SamePathAs(path));
    EXPECT_STREQ(cleared.SubversionForm(pool), "");
}

TEST(WorkingCopyPathForms, SubversionForm) {
    Pool pool;
    const struct {
        std::u16string text;
        bool setAsWindowsForm;
        std::string expected;
    } cases[] = {
        {u"/home/u/./wc//dir/", false, "/home/u/wc/dir"},
        {u"\\home\\u\\wc\\a.txt", true, "/home/u/wc/a.txt"},
        {u"\\home\\u\\wc\\", true, "/home/u/wc"},
        {u"/home/\u00E4", false, "/home/\xC3\xA4"},
        // The Windows form's stand-in for a backslash inside a name.
        {u"\\home\\x\uF05Cy", true, "/home/x\\y"},
        {u"/home/x\uF05Cy/z", false, "/home/x\\y/z"},
        {u"dir\\file", false, ""},
        {u"dir\\file", true, ""},
        {u"C:\\dir", true, ""},  // no drive is absolute here
        {u"svn://[fe80::1]:3690/repo/a b#c", false, "svn://[fe80::1]/repo/a%20b%23c"},
        {u"svn://Host/r?x=1", false, "svn://host/r%3Fx=1"},
        {u"http://host/\u00E4/./x/", false, "http://host/%C3%A4/x"},
        {u"file:///home/./x", false, "file:///home/x"},
        {u"file:////server/share", false, "file://server/share"},
        {u"file:///\\server/share", false, "file://server/share"},
        {u"svn://[..]/x", false, ""},  // the library has no canonical form of it
    };
    for (const auto& c : cases) {
        CWorkingCopyPath path = c.setAsWindowsForm ? FromWindowsForm(c.text) : CWorkingCopyPath(c.text);
        EXPECT_EQ(std::string(path.SubversionForm(pool)), c.expected) << Utf16ToUtf8(c.text);
        // The second call must agree with the first, whether the object works the form out again
        // or has kept it.
        EXPECT_EQ(std::string(path.SubversionForm(pool)), c.expected) << "again: " << Utf16ToUtf8(c.text);
    }
}

TEST(WorkingCopyPathForms, SubversionFormIsThePathSvnUses) {
    tarnwick::test::SvnSandbox sandbox;
    sandbox.AddFolder("sub");
    sandbox.Commit();
    Pool pool;
    auto svnInfo = [&](const std::string& item, const std::string& path) {
        std::string out = sandbox.Svn({"info", "--show-item", item, "--no-newline", path});
        return out;
    };
    // The expected root comes from svn, so the test does not depend on how the sandbox spells its
    // own folder.
    const std::string wcRoot = svnInfo("wc-root", sandbox.WcPath("sub"));
    ASSERT_FALSE(wcRoot.empty());
    CWorkingCopyPath root(Utf8ToUtf16(sandbox.WorkingCopy() + "/"));
    EXPECT_EQ(std::string(root.SubversionForm(pool)), wcRoot);
    // The /./ in the middle and the trailing slash above are there to be removed; svn's own paths
    // have neither.
    CWorkingCopyPath sub = FromWindowsForm(WindowsForm(sandbox.WorkingCopy() + "/./sub"));
    EXPECT_EQ(std::string(sub.SubversionForm(pool)), wcRoot + "/sub");
    // Handing the form back to svn shows that it names the same item to the program, beyond
    // matching as text.
    EXPECT_EQ(svnInfo("relative-url", sub.SubversionForm(pool)), "^/sub");
}

TEST(WorkingCopyPathForms, ParentDirectory) {
    const struct {
        std::u16string windowsForm;
        std::u16string parent;
    } cases[] = {
        {u"C:\\dir\\file", u"C:\\dir"},
        {u"C:\\dir", u"C:\\"},
        {u"C:\\", u""},
        {u"\\\\server\\share\\dir", u"\\\\server\\share"},
        {u"\\\\server\\share", u"\\\\server"},
        {u"\\\\server", u""},
        {u"\\dir", u""},
        {u"file", u""},
        {u"\\home\\u\\wc", u"\\home\\u"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromWindowsForm(c.windowsForm).ParentDirectory().WindowsFormText(), c.parent)
            << Utf16ToUtf8(c.windowsForm);
    }
    // The constructor has already dropped the trailing slash, so the parent is the folder above wc
    // and not wc itself.
    EXPECT_EQ(CWorkingCopyPath(u"/home/u/wc/").ParentDirectory().WindowsFormText(), u"\\home\\u");
}

TEST(WorkingCopyPathForms, EqualityIsExactWhicheverSideLeads) {
    // The left-hand object decides which forms meet: an object from text
    // compares slash forms, one set from a Windows form compares Windows forms.
    const struct {
        std::u16string fromText;
        std::u16string windowsForm;
        bool sameWithTextLeft;
        bool sameWithWindowsFormLeft;
    } cases[] = {
        {u"C:/dir/", u"C:\\dir", true, true},
        {u"C:/Dir", u"C:\\dir", false, false},
        {u"/home/u/wc", u"\\home\\u\\wc", true, true},
        {u"\\\\?\\C:\\dir", u"C:\\dir", true, true},
        {u"/home/u/wc", u"\\home\\u\\wc\\", true, false},  // only the slash form drops the trailing separator
    };
    for (const auto& c : cases) {
        CWorkingCopyPath text(c.fromText);
        CWorkingCopyPath set = FromWindowsForm(c.windowsForm);
        EXPECT_EQ(text.SamePathAs(set), c.sameWithTextLeft) << Utf16ToUtf8(c.fromText);
        // New objects for the reverse order, because the first comparison may have made them work
        // out a further form, and the forms an object holds decide how it compares.
        CWorkingCopyPath text2(c.fromText);
        CWorkingCopyPath set2 = FromWindowsForm(c.windowsForm);
        EXPECT_EQ(set2.SamePathAs(text2), c.sameWithWindowsFormLeft) << Utf16ToUtf8(c.fromText);
    }
}

using WorkingCopyPathFacts = FaultsCleared;

TEST_F(WorkingCopyPathFacts, FolderFileAndMissingItem) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    tarnwick::test::WriteFile(dir / "file", "x");
    const std::u16string root = WindowsForm(dir.Path());
    const struct {
        std::u16string windowsForm;
        bool exists;
        bool isFolder;
        std::u16string folderOrSelf;
    } cases[] = {
        {root + u"\\folder", true, true, root + u"\\folder"},
        {root + u"\\file", true, false, root},
        {root + u"\\missing", false, false, root + u"\\missing"},
        {root + u"\\missing\\deeper", false, false, root + u"\\missing\\deeper"},
        {root + u"\\file\\below", false, false, root + u"\\file\\below"},
        {root + u"\\" + std::u16string(300, u'n'), false, false, root + u"\\" + std::u16string(300, u'n')},
    };
    for (const auto& c : cases) {
        CWorkingCopyPath path = FromWindowsForm(c.windowsForm);
        EXPECT_EQ(path.ExistsOnDisk(), c.exists) << Utf16ToUtf8(c.windowsForm);
        EXPECT_EQ(path.IsFolder(), c.isFolder) << Utf16ToUtf8(c.windowsForm);
        // A new object, so that FolderOrSelf has to find out for itself and cannot lean on the
        // answers the two questions above left in path.
        CWorkingCopyPath fresh(c.windowsForm);
        EXPECT_EQ(fresh.FolderOrSelf().WindowsFormText(), c.folderOrSelf) << Utf16ToUtf8(c.windowsForm);
    }
}

TEST_F(WorkingCopyPathFacts, LongPathsAreQueriedThroughTheLongForm) {
    TempDir dir;
    std::string deep = dir.Path();
    // Well past the 248 characters at which the Windows form takes its prefix, so the disk queries
    // have to cope with the prefixed name.
    while (deep.size() < 300) {
        deep += "/" + std::string(50, 'd');
    }
    std::filesystem::create_directories(deep);
    CWorkingCopyPath path(Utf8ToUtf16(deep));
    EXPECT_TRUE(path.ExistsOnDisk());
    EXPECT_TRUE(path.IsFolder());
}

TEST_F(WorkingCopyPathFacts, ConclusiveAnswersAreKeptAndCopied) {
    TempDir dir;
    CWorkingCopyPath missing(Utf8ToUtf16(dir / "later"));
    EXPECT_FALSE(missing.ExistsOnDisk());
    std::filesystem::create_directory(dir / "later");
    // The folder exists by now, yet the object still says no. Code that expects an item to appear
    // needs a new object.
    EXPECT_FALSE(missing.ExistsOnDisk());  // not asked again
    EXPECT_FALSE(missing.IsFolder());

    CWorkingCopyPath file(Utf8ToUtf16(dir / "file"));
    tarnwick::test::WriteFile(dir / "file", "x");
    // This first question comes after the file is written, though the object was made before: the
    // disk is read on asking, not on construction.
    EXPECT_TRUE(file.ExistsOnDisk());
    // The copy takes over the answer. The file is then removed, so a copy that looked for itself
    // would report it missing, and FolderOrSelf would give the file's own path in place of its
    // folder.
    CWorkingCopyPath copy = file;
    std::filesystem::remove(dir / "file");
    EXPECT_TRUE(copy.ExistsOnDisk());
    EXPECT_EQ(copy.FolderOrSelf().WindowsFormText(), WindowsForm(dir.Path()));
}

TEST_F(WorkingCopyPathFacts, AccessDeniedIsAskedAgain) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    CWorkingCopyPath path(Utf8ToUtf16(dir / "folder"));
    // A refused query says nothing certain about the item, so its answer must not be kept. If it
    // were, IsFolder below would go on denying a folder that is there.
    m_faults.Fail(Api::GetFileAttributesExW, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(path.ExistsOnDisk());  // counts as an existing non-folder for now
    EXPECT_TRUE(path.IsFolder());      // the next question asks again and learns more

    CWorkingCopyPath denied(Utf8ToUtf16(dir / "folder"));
    m_faults.Fail(Api::GetFileAttributesExW, ERROR_SHARING_VIOLATION, 1, 2);
    // The folder does exist, so this false comes from the refused query. A sharing violation is
    // treated like denied access: something is there, but it is not known to be a folder.
    EXPECT_FALSE(denied.IsFolder());
    EXPECT_TRUE(denied.ExistsOnDisk());
    // An item that cannot be examined leads to its parent.
    m_faults.Fail(Api::GetFileAttributesExW, ERROR_ACCESS_DENIED, 1, 2);
    CWorkingCopyPath unknown(Utf8ToUtf16(dir / "folder"));
    // The item counts as existing and not as a folder while the query is refused, which is the
    // same state as a file, and so the parent is returned.
    EXPECT_EQ(unknown.FolderOrSelf().WindowsFormText(), WindowsForm(dir.Path()));
}

TEST_F(WorkingCopyPathFacts, DriveNotReadyCountsAsAnExistingFolderOnce) {
    CWorkingCopyPath drive(u"D:");
    // Unlike denied access, a drive that is not ready gives an answer that is kept. Only the first
    // query is made to fail, so the later two answers can come only from memory.
    m_faults.Fail(Api::GetFileAttributesExW, ERROR_NOT_READY);
    EXPECT_TRUE(drive.IsFolder());
    EXPECT_TRUE(drive.ExistsOnDisk());  // kept: a second query would say the drive is missing
    EXPECT_EQ(drive.FolderOrSelf().WindowsFormText(), u"D:\\");
}

}  // namespace
