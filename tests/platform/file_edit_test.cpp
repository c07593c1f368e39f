// Changes of a file that someone else keeps: taking turns, keeping a copy of
// what was there under a name of its own, and never leaving a damaged file or
// a stray one behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_edit.h"
#include "platform/testing.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::FileEdit;
using platform::testing::FaultScope;
using platform::testing::Syscall;
using tarnwick::test::ReadFile;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

// 1048576 bytes. The refusal of a larger file is expected to spell out this number, so the two
// change together.
constexpr std::size_t kLimit = 1 << 20;

// Sorted, because a directory iterator promises no order. Hidden names are listed too, so a
// temporary file left behind would show up; subfolders are named but not entered.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a link would report its own mode. The mask drops the file type and keeps the
// permission bits along with set-user-id, set-group-id and sticky.
mode_t Permissions(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(FileEdit, KeepsEachOldContentUnderANewNameAndNeverWritesThroughALinkPlantedThere) {
    const TempDir dir;
    const std::string file = dir / "settings.xml";
    WriteFile(file, "one");
    // Not the 0600 that mkstemp gives a new file, so the checks below notice if the old
    // permissions are not carried over.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    WriteFile(dir / "victim", "precious");
    // This link takes the third name a copy would get. Writing through it would change "victim",
    // so the third edit has to pass it over and use -4.
    ASSERT_EQ(symlink((dir / "victim").c_str(), (file + ".old-3.bak").c_str()), 0);

    const struct {
        std::string content;
        std::string copy;  // where the content before goes
    } edits[] = {
        {"two", file + ".old.bak"},
        {"three", file + ".old-2.bak"},
        {"four", file + ".old-4.bak"},  // -3 is the planted link
    };
    std::string before = "one";
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.content);
        // Each round's edit ends with the round, before the next one opens the same file.
        FileEdit change(file, kLimit);
        ASSERT_TRUE(change.Ready()) << change.Error();
        EXPECT_EQ(change.Content(), before);
        EXPECT_EQ(change.Replace(edit.content, ".old", ".bak"), edit.copy) << change.Error();
        EXPECT_EQ(ReadFile(file), edit.content);
        EXPECT_EQ(ReadFile(edit.copy), before);
        EXPECT_EQ(Permissions(file), 0640u);
        EXPECT_EQ(Permissions(edit.copy), 0640u);
        // The content just written is what the next round must find in the file and then in its
        // copy: "one" goes to .old.bak, "two" to .old-2.bak and "three" to .old-4.bak.
        before = edit.content;
    }
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");
    EXPECT_TRUE(fs::is_symlink(file + ".old-3.bak"));
    // The full list also shows that no temporary file is left over from any of the three edits.
    EXPECT_EQ(FilesIn(dir.Path()),
              (std::vector<std::string>{"settings.xml", "settings.xml.old-2.bak", "settings.xml.old-3.bak",
                                        "settings.xml.old-4.bak", "settings.xml.old.bak", "victim"}));
}

// The change happens where the link leads: the copy appears beside the real file, and the folder
// of the link still holds the link alone.
TEST(FileEdit, ChangesTheFileALinkNamesAndKeepsTheLink) {
    const TempDir dir;
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "config");
    WriteFile(dir / "dotfiles/settings.xml", "one");
    // The target is relative, so it has to be resolved from the link's own folder, "config", and
    // not from the current one.
    fs::create_symlink("../dotfiles/settings.xml", dir / "config/settings.xml");

    FileEdit change(dir / "config/settings.xml", kLimit);
    ASSERT_TRUE(change.Ready()) << change.Error();
    EXPECT_EQ(change.Target(), dir / "dotfiles/settings.xml");
    EXPECT_EQ(change.Replace("two", ".old", ".bak"), dir / "dotfiles/settings.xml.old.bak");
    EXPECT_EQ(fs::read_symlink(dir / "config/settings.xml"), "../dotfiles/settings.xml");
    EXPECT_EQ(ReadFile(dir / "dotfiles/settings.xml"), "two");
    EXPECT_EQ(FilesIn(dir / "config"), std::vector<std::string>{"settings.xml"});
}

// Opening a pipe for reading normally blocks until a writer comes, and /dev/zero never ends, so an
// edit that opened or read these without care would hang the test instead of failing it. The size
// row is one byte over the limit.
TEST(FileEdit, RefusesWhatANewFileCouldNotStandInForWithoutWaitingOnIt) {
    const struct {
        const char* name;
        std::function<void(const std::string& file)> make;
        // Only a part of the message, which may say more around it.
        std::string reason;
        bool needsRoot = false;
    } cases[] = {
        {"a pipe", [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a folder", [](const std::string& file) { fs::create_directory(file); }, "it is not a regular file"},
        {"a link to a device", [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
         "it is not a regular file"},
        {"a link to nothing", [](const std::string& file) { fs::create_symlink("missing", file); },
         "it is a symbolic link to nothing"},
        {"missing", [](const std::string&) {}, "No such file or directory"},
        {"read-only",
         [](const std::string& file) {
             WriteFile(file, "one");
             ASSERT_EQ(chmod(file.c_str(), 0444), 0);
         },
         "it is read-only"},
        {"hard-linked",
         [](const std::string& file) {
             WriteFile(file, "one");
             fs::create_hard_link(file, file + ".other");
         },
         "it has other names (hard links)"},
        {"larger than the limit", [](const std::string& file) { WriteFile(file, std::string(kLimit + 1, 'x')); },
         "it is larger than 1048576 bytes"},
        {"another user's",
         [](const std::string& file) {
             WriteFile(file, "one");
             ASSERT_EQ(chown(file.c_str(), 4242, 4242), 0);
         },
         "it belongs to another user (user id 4242)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            continue;  // only root can make a file another user's
        }
        const TempDir dir;
        const std::string file = dir / "settings.xml";
        c.make(file);
        // Taken after the file is made, so that the second name of the hard-linked file counts as
        // there before, and anything the refused edit adds stands out.
        const auto before = FilesIn(dir.Path());
        FileEdit change(file, kLimit);
        EXPECT_FALSE(change.Ready());
        EXPECT_NE(change.Error().find(c.reason), std::string::npos) << change.Error();
        // An edit that is not ready can still be asked to replace; it gives no copy name and
        // touches nothing.
        EXPECT_EQ(change.Replace("two", ".old", ".bak"), std::nullopt);
        EXPECT_EQ(FilesIn(dir.Path()), before);
    }
}

// A full disk, or any other failure on the way, leaves the file as it was,
// says why, and leaves no other file: no half copy, no empty one.
TEST(FileEdit, AFailureOnTheWayLeavesTheFileAsItWasAndNothingElse) {
    // The counts follow the order of the work: the first write and the first fsync belong to the
    // new content, the second ones to the copy. The copy then gets its name through renameat2, and
    // a plain rename puts the new content in place. Another order in Replace would make these rows
    // hit other steps than their names say.
    const struct {
        const char* name;
        std::function<void(FaultScope&)> fail;
        std::string reason;
    } cases[] = {
        {"no room for the new content", [](FaultScope& f) { f.Fail(Syscall::Write, ENOSPC, 1); },
         "No space left on device"},
        {"no room for the copy", [](FaultScope& f) { f.Fail(Syscall::Write, ENOSPC, 2); }, "No space left on device"},
        {"room for part of the copy",
         [](FaultScope& f) {
             // The second write takes only part of the copy, so the rest needs a third write, and
             // that one finds the disk full.
             f.Shorten(Syscall::Write, 3, 2);
             f.Fail(Syscall::Write, ENOSPC, 3);
         },
         "No space left on device"},
        {"the new content does not reach the disk", [](FaultScope& f) { f.Fail(Syscall::Fsync, EIO, 1); },
         "Input/output error"},
        {"the copy does not reach the disk", [](FaultScope& f) { f.Fail(Syscall::Fsync, EIO, 2); },
         "Input/output error"},
        {"no temporary file", [](FaultScope& f) { f.Fail(Syscall::Mkstemp, EDQUOT, 1); }, "Disk quota exceeded"},
        {"the copy cannot be named", [](FaultScope& f) { f.Fail(Syscall::Renameat2, EIO, 1); }, "Input/output error"},
        {"the new content cannot be put in place", [](FaultScope& f) { f.Fail(Syscall::Rename, EIO, 1); },
         "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string file = dir / "settings.xml";
        WriteFile(file, "the content as it was");
        FileEdit change(file, kLimit);
        ASSERT_TRUE(change.Ready()) << change.Error();
        // Set up only once the edit is ready, so the counts begin with Replace and the opening of
        // the file is not disturbed.
        FaultScope faults;
        c.fail(faults);
        EXPECT_EQ(change.Replace("the new content", ".old", ".bak"), std::nullopt);
        EXPECT_NE(change.Error().find(c.reason), std::string::npos) << change.Error();
        EXPECT_EQ(ReadFile(file), "the content as it was");
        // Even the last row, where the copy already has its name when the rename fails, must end
        // with the one file: the copy is taken away again.
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"settings.xml"});
    }
}

// A second edit that begins while the first is under way waits for it and
// then reads what the first one put in place, not the file it replaced.
TEST(FileEdit, EditsOfOneFileTakeTurns) {
    const TempDir dir;
    const std::string file = dir / "settings.xml";
    WriteFile(file, "one");
    // Held by pointer so that the test can end this edit while the second thread is still running.
    auto first = std::make_unique<FileEdit>(file, kLimit);
    ASSERT_TRUE(first->Ready()) << first->Error();

    // Starts after the first edit has its lock, so the next Flock call, the one that sets the
    // promise, is the second edit's.
    FaultScope faults;
    std::promise<void> locking;
    faults.RunOnCall(Syscall::Flock, [&] { locking.set_value(); });
    std::string seenBySecond;
    std::thread second([&] {
        const FileEdit change(file, kLimit);
        // Passes the error on in place of the content, so a refused edit shows its reason in the
        // comparison below.
        seenBySecond = change.Ready() ? change.Content() : change.Error();
    });
    // Goes on only when the second edit is about to ask for the lock. Without this wait the second
    // could start after the replacement and read "two" without ever having waited.
    locking.get_future().wait();
    EXPECT_TRUE(first->Replace("two", ".old", ".bak").has_value()) << first->Error();
    // Must come before the join: the second edit may be waiting for this one to end, and joining
    // first could then wait forever.
    first.reset();
    // The thread writes seenBySecond, so it may be read only after the join.
    second.join();
    EXPECT_EQ(seenBySecond, "two");
}

}  // namespace
