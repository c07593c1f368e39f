/*
 * Checks the reading and writing of INI settings on real files, each test in a temporary folder of
 * its own. Writing tests compare the whole file with the bytes expected, so a change to any line
 * but the one asked for shows up. Later tests use a FaultScope to make a system call fail or to
 * let another writer in at a chosen moment. The scope has to stand before the write and, where a
 * block encloses it, ends before the file is examined. Folder listings with ls -A then show
 * whether a temporary file was left behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/support/sandbox.h"

namespace {

using platform::testing::Api;
using platform::testing::Syscall;
using tarnwick::test::ReadFile;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

// The buffer is filled with 0x7F first, so a missing end mark or a wrong count is noticed: for the
// value "v" the call must leave "v", a NUL and untouched filler, and return 1. The count is
// compared with the length up to the first NUL, and the same part is returned.
std::string Read(const std::string& file, const char* section, const char* key, DWORD size = 32,
                 const char* fallback = "") {
    std::string buffer(size, '\x7F');
    const DWORD count = GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, file.c_str());
    EXPECT_EQ(count, std::char_traits<char>::length(buffer.c_str()));
    return buffer.c_str();
}

TEST(PrivateProfile, ReadsValuesTrimmedCaseInsensitiveAndQuoted) {
    TempDir dir;
    const std::string ini = dir / "wdx.ini";
    WriteFile(ini,
              "; comment\r\n[Other]\r\nkey=other\r\n[Tarnwick]\r\n  Key = spaced value  \r\nquoted=\"q v\"\r\n"
              "empty=\r\n");
    // [Other] comes first and has the same key, so a search that ignored sections would return
    // "other" for [Tarnwick]. A key with an empty value gives an empty text, not the default; only
    // an absent key or section gives "dflt".
    const struct {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"Tarnwick", "key", "spaced value"}, {"TARNWICK", "KEY", "spaced value"}, {"Other", "key", "other"},
        {"Tarnwick", "quoted", "q v"},       {"Tarnwick", "empty", ""},           {"Tarnwick", "absent", "dflt"},
        {"Missing", "key", "dflt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(ini, c.section, c.key, 32, "dflt"), c.expected) << c.section << "/" << c.key;
    }
}

TEST(PrivateProfile, LongValueIsCutToTheBuffer) {
    TempDir dir;
    const std::string ini = dir / "wdx.ini";
    WriteFile(ini, "[S]\nk=" + std::string(40, 'x') + "\n");
    char buffer[32];
    // A buffer of 32 holds 31 characters and the NUL, and the returned count leaves the NUL out.
    // The other 9 of the 40 are dropped without an error.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, sizeof buffer, ini.c_str()), 31u);
    EXPECT_EQ(std::string(buffer), std::string(31, 'x'));
}

TEST(PrivateProfile, MissingOrUnreadableFileGivesTheDefault) {
    TempDir dir;
    EXPECT_EQ(Read(dir / "none.ini", "S", "k", 32, "d"), "d");
    // Only the default's trailing blanks go.
    EXPECT_EQ(Read(dir / "none.ini", "S", "k", 32, "  d  "), "  d");
    const std::string binary = dir / "binary.ini";
    // The length is given because the text would otherwise end at its first NUL: 8 bytes of valid
    // settings, the 3 bytes after them and the literal's own NUL make 12. Though k=v stands before
    // the binary bytes, the default is expected, so the file is judged as a whole.
    WriteFile(binary, std::string("[S]\nk=v\n\0\x01\x02", 12));
    EXPECT_EQ(Read(binary, "S", "k", 32, "d"), "d");
}

// An empty `before` means that no file is made at all, not that an empty one is.
struct WriteCase {
    const char* name;
    std::string before;
    std::string after;
};

TEST(PrivateProfile, WritingKeepsEveryOtherByte) {
    // Added lines take the line ending the file already uses, and a last line without a break gets
    // one first. A new key goes behind the last line of its section, before the blank line that
    // parts it from the next. A key that exists keeps its indentation while the rest of its line
    // is written anew: "  k =" becomes "  k=v". Sections match without regard to case, and the
    // name in the file stays as it is.
    const WriteCase cases[] = {
        {"missing file", "", "[Tarnwick]\nk=v\n"},
        {"other section with CRLF", "; keep me\r\n[Other]\r\na=1\r\n",
         "; keep me\r\n[Other]\r\na=1\r\n[Tarnwick]\r\nk=v\r\n"},
        {"no final line break", "[Other]\na=1", "[Other]\na=1\n[Tarnwick]\nk=v\n"},
        {"existing section, blank line after", "[Tarnwick]\nx=1\n\n[Next]\ny=2\n",
         "[Tarnwick]\nx=1\nk=v\n\n[Next]\ny=2\n"},
        {"existing empty value", "[tarnwick]\r\n  k =\r\n#odd line\r\n", "[tarnwick]\r\n  k=v\r\n#odd line\r\n"},
        {"byte-order mark and unknown lines", "\xEF\xBB\xBFjunk line\n[Tarnwick]\nk=old\n",
         "\xEF\xBB\xBFjunk line\n[Tarnwick]\nk=v\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string ini = dir / "wdx.ini";
        if (!c.before.empty()) {
            WriteFile(ini, c.before);
        }
        EXPECT_TRUE(WritePrivateProfileStringA("Tarnwick", "k", "v", ini.c_str())) << c.name;
        EXPECT_EQ(ReadFile(ini), c.after) << c.name;
        // Reading the value back shows that both calls agree on where the key is.
        EXPECT_EQ(Read(ini, "Tarnwick", "k"), "v") << c.name;
    }
}

TEST(PrivateProfile, WritingNeverReplacesAFileItCannotReadOrParse) {
    TempDir dir;
    const std::string binary = dir / "binary.ini";
    // The length 13 keeps the leading NUL: 2 binary bytes, 10 for the section line and 1 line
    // break. The section looks usable, yet the file must be refused and not one byte changed.
    const std::string bytes("\0\x01[Tarnwick]\n", 13);
    WriteFile(binary, bytes);
    EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k", "v", binary.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(ReadFile(binary), bytes);

    if (geteuid() != 0) {  // root reads everything
        const std::string locked = dir / "locked.ini";
        WriteFile(locked, "[A]\nb=c\n");
        chmod(locked.c_str(), 0);
        EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k", "v", locked.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // The permission is given back so that the test itself can read the file.
        chmod(locked.c_str(), 0600);
        EXPECT_EQ(ReadFile(locked), "[A]\nb=c\n");
    }
}

TEST(PrivateProfile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string folder = dir / "ro";
    mkdir(folder.c_str(), 0700);
    const std::string ini = folder + "/wdx.ini";
    WriteFile(ini, "[A]\nb=c\n");
    if (geteuid() != 0) {
        // The settings file itself stays writable; only making another file beside it is
        // forbidden. The write has to fail all the same, since the new content is first written to
        // a file of its own.
        chmod(folder.c_str(), 0500);  // no new files in the folder
        EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k", "v", ini.c_str()));
        chmod(folder.c_str(), 0700);
    }
    platform::testing::FaultScope faults;
    // The folder is writable again here, so the second failure comes from this fault alone.
    faults.Fail(Api::WritePrivateProfileStringA, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k", "v", ini.c_str()));
    EXPECT_EQ(ReadFile(ini), "[A]\nb=c\n");
    // The -A option also lists names that begin with a dot, so a hidden temporary file would show
    // up.
    const auto listing = tarnwick::test::RunOrFail({"ls", "-A", folder});
    EXPECT_EQ(listing, "wdx.ini\n");
}

// The folder's default access list in the kernel's format: owner, group
// and others with the given permission bits.
std::string DefaultAccessList(std::uint16_t owner, std::uint16_t group, std::uint16_t others) {
    std::string list;
    // Writes the lowest byte first whatever the machine's own byte order: put(0x20, 2) gives 20
    // 00.
    const auto put = [&list](std::uint32_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) {
            list.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    put(2, 4);  // the format's version
    // The kernel accepts the entries only in this order. Each takes 8 bytes, so with the 4 of the
    // version the list is 28 bytes long.
    for (const auto& [tag, permissions] : {std::pair{0x01, owner}, {0x04, group}, {0x20, others}}) {
        put(static_cast<std::uint32_t>(tag), 2);
        put(permissions, 2);
        put(0xFFFFFFFF, 4);  // no user or group id
    }
    return list;
}

// A new settings file gets the permissions any new file of its folder gets,
// as the process's umask or the folder's default access list says; the umask
// stays as it was.
TEST(PrivateProfile, ANewFileGetsThePermissionsOfItsFolder) {
    // A new file starts from 0666 less the umask's bits: 022 leaves 0644, 027 leaves 0640 and 077
    // leaves 0600. In the last case the umask would give 0644 too, so the expected 0664 can only
    // come from the access list.
    const struct {
        const char* what;
        mode_t umask;
        std::string defaultAccess;  // empty: none
        mode_t expected;
    } cases[] = {
        {"umask 022", 022, "", 0644},
        {"umask 027", 027, "", 0640},
        {"umask 077", 077, "", 0600},
        {"default access list, the umask left aside", 022, DefaultAccessList(6, 6, 4), 0664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.defaultAccess.empty() && setxattr(dir.Path().c_str(), "system.posix_acl_default", c.defaultAccess.data(),
                                                 c.defaultAccess.size(), 0) != 0) {
            // Counts as a failure, not as a skipped case, but the remaining cases still run.
            ADD_FAILURE() << "this file system keeps no access lists: " << std::strerror(errno);
            continue;
        }
        const mode_t before = umask(c.umask);
        ASSERT_TRUE(WritePrivateProfileStringA("Tarnwick", "k", "v", (dir / "wdx.ini").c_str()));
        // The umask can only be read by setting another. This call puts the old one back and
        // returns the one in force, which must still be the case's value after the write.
        EXPECT_EQ(umask(before), c.umask);
        struct stat info {};
        ASSERT_EQ(stat((dir / "wdx.ini").c_str(), &info), 0);
        // Leaves out the file type, which st_mode holds as well.
        EXPECT_EQ(info.st_mode & 07777, c.expected);
    }
}

TEST(PrivateProfile, RefusesKeysAndValuesThatWouldAddLines) {
    TempDir dir;
    const std::string ini = dir / "wdx.ini";
    // Written as it is, this value would end its own line and start a new section.
    EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k", "v\n[Evil]", ini.c_str()));
    // Written as it is, this line would be "k=x=v" and read back as key k with the value "x=v".
    EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k=x", "v", ini.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PrivateProfile, WritesThroughASymbolicLink) {
    TempDir dir;
    const std::string real = dir / "real.ini";
    const std::string link = dir / "link.ini";
    WriteFile(real, "[A]\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_TRUE(WritePrivateProfileStringA("A", "k", "v", link.c_str()));
    struct stat info {};
    // lstat looks at the link itself. A new file renamed onto the link's name would show up here
    // as a regular file, with real.ini left at its old content.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(real), "[A]\nk=v\n");
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so the
// text is in the file when this returns. The callbacks below depend on that.
void Append(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// Uses lstat, so a dangling link can be examined too. On failure the structure is all zero and the
// test goes on.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Neither a pipe (which would block the host's start until someone writes
// to it) nor a file too big to be anyone's settings is read or rewritten.
TEST(PrivateProfile, WhatIsNoSettingsFileGivesTheDefaultAndStaysAsItIs) {
    TempDir dir;
    const std::string fifo = dir / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir / "huge.ini";
    // The settings at its start are valid, so only the size, a little over 2 MiB, can rule this
    // file out.
    WriteFile(huge, "[S]\nk=v\n" + std::string(2 * 1024 * 1024, '\n'));
    const std::string folder = dir / "folder.ini";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& file : {fifo, huge, folder}) {
        const struct stat before = StatOf(file);
        EXPECT_EQ(Read(file, "S", "k", 32, "d"), "d") << file;
        EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "w", file.c_str())) << file;
        const struct stat after = StatOf(file);
        // An unchanged inode shows that the file was not replaced, and an unchanged size that
        // nothing was added to it.
        EXPECT_EQ(after.st_ino, before.st_ino) << file;
        EXPECT_EQ(after.st_mode, before.st_mode) << file;
        EXPECT_EQ(after.st_size, before.st_size) << file;
    }
}

// Replacing these by a new file would change more than one line: a
// dangling link would become a file, a read-only file would be written, a
// hard link would be split from its other names. They are left alone.
TEST(PrivateProfile, FilesAReplacementWouldAlterAreLeftAsTheyAre) {
    TempDir dir;
    const std::string content = "[A]\nb=c\n";
    const std::string dangling = dir / "dangling.ini";
    ASSERT_EQ(symlink((dir / "absent.ini").c_str(), dangling.c_str()), 0);
    const std::string readOnly = dir / "read-only.ini";
    WriteFile(readOnly, content);
    // This case runs for root as well, whom the mode would not keep from writing, so the refusal
    // can't rest on a failed open alone.
    chmod(readOnly.c_str(), 0444);
    const std::string linked = dir / "linked.ini";
    const std::string otherName = dir / "other-name.ini";
    WriteFile(linked, content);
    // Gives the file a link count of 2, which the loop expects to find unchanged.
    ASSERT_EQ(link(linked.c_str(), otherName.c_str()), 0);
    const struct {
        std::string file;
        DWORD error;
    } cases[] = {{dangling, ERROR_ACCESS_DENIED}, {readOnly, ERROR_ACCESS_DENIED}, {linked, ERROR_ACCESS_DENIED}};
    for (const auto& c : cases) {
        const struct stat before = StatOf(c.file);
        EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k", "v", c.file.c_str())) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file;
        const struct stat after = StatOf(c.file);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.file;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.file;
        EXPECT_EQ(after.st_nlink, before.st_nlink) << c.file;
    }
    // A write that followed the dangling link would have made this file.
    EXPECT_NE(access((dir / "absent.ini").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(readOnly), content);
    EXPECT_EQ(ReadFile(otherName), content);
    const auto listing = tarnwick::test::RunOrFail({"ls", "-A", dir.Path()});
    // Exactly the four files made above, so no refused write left a temporary one.
    EXPECT_EQ(listing, "dangling.ini\nlinked.ini\nother-name.ini\nread-only.ini\n");
}

// Another program that writes the file while it is being changed keeps its
// lines: the change is made again on what it wrote.
TEST(PrivateProfile, AWriteByAnotherProgramMeanwhileIsKept) {
    // In the second case the append makes the file. Its content has to be kept although there was
    // no file when the write began.
    const struct {
        const char* name;
        std::string before;  // empty: no file
        std::string meanwhile;
        std::string after;
    } cases[] = {
        {"appended", "[Other]\na=1\n", "b=2\n", "[Other]\na=1\nb=2\n[Tarnwick]\nk=v\n"},
        {"created", "", "[Other]\na=1\n", "[Other]\na=1\n[Tarnwick]\nk=v\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string ini = dir / "wdx.ini";
        if (!c.before.empty()) {
            WriteFile(ini, c.before);
        }
        {
            // While the new file is being made durable.
            platform::testing::FaultScope faults;
            // Runs on the first Fsync only. By then the old content has been read and the new one
            // written, so a plain replacement would lose the added line. The second try is left
            // undisturbed and succeeds.
            faults.RunOnCall(Syscall::Fsync, [&] { Append(ini, c.meanwhile); });
            EXPECT_TRUE(WritePrivateProfileStringA("Tarnwick", "k", "v", ini.c_str())) << c.name;
        }
        EXPECT_EQ(ReadFile(ini), c.after) << c.name;
    }
}

// The file may still change after the last look at it, while the new one
// takes its place (a start held up there on a busy machine): what another
// program wrote then is kept too, and the change made again on top of it.
TEST(PrivateProfile, AWriteByAnotherProgramWhileTheNewFileTakesItsPlaceIsKept) {
    // Gives the name a different file with an inode of its own, unlike the cases that write to the
    // existing file.
    const auto replace = [](const std::string& ini, const std::string& content) {
        const std::string other = ini + ".other";
        WriteFile(other, content);
        ASSERT_EQ(std::rename(other.c_str(), ini.c_str()), 0);
    };
    // The rewritten content is as long as the old, a=3 for a=1, so the size alone does not show
    // the change. Each case expects the other program's content with the new section behind it,
    // whether the two names could be swapped in one step or not.
    const struct {
        const char* name;
        std::string before;  // empty: no file
        std::function<void(const std::string& ini)> meanwhile;
        bool swapRefused;  // a file system that cannot swap two names in one step
        std::string after;
    } cases[] = {
        {"a line appended", "[Other]\na=1\n", [](const std::string& ini) { Append(ini, "b=2\n"); }, false,
         "[Other]\na=1\nb=2\n[Tarnwick]\nk=v\n"},
        {"rewritten in place", "[Other]\na=1\n", [](const std::string& ini) { WriteFile(ini, "[Other]\na=3\n"); },
         false, "[Other]\na=3\n[Tarnwick]\nk=v\n"},
        {"replaced by another file", "[Other]\na=1\n", [&](const std::string& ini) { replace(ini, "[New]\nc=1\n"); },
         false, "[New]\nc=1\n[Tarnwick]\nk=v\n"},
        {"made", "", [](const std::string& ini) { WriteFile(ini, "[Other]\na=1\n"); }, false,
         "[Other]\na=1\n[Tarnwick]\nk=v\n"},
        {"a line appended, no swap", "[Other]\na=1\n", [](const std::string& ini) { Append(ini, "b=2\n"); }, true,
         "[Other]\na=1\nb=2\n[Tarnwick]\nk=v\n"},
        {"rewritten in place, no swap", "[Other]\na=1\n",
         [](const std::string& ini) { WriteFile(ini, "[Other]\na=3\n"); }, true, "[Other]\na=3\n[Tarnwick]\nk=v\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string ini = dir / "wdx.ini";
        if (!c.before.empty()) {
            WriteFile(ini, c.before);
        }
        {
            platform::testing::FaultScope faults;
            if (c.swapRefused) {
                // Makes the swapping rename fail, so the write has to put the file in place by
                // another way and still notice the change.
                faults.Fail(Syscall::Renameat2, EINVAL);
            }
            // Whichever call puts the new file in place: the first one.
            bool written = false;
            for (const Syscall call : {Syscall::Rename, Syscall::Renameat2}) {
                faults.RunOnCall(call, [&] {
                    // std::exchange returns the old value: the first call finds false and lets the
                    // other program write, and any later call finds true and does nothing. Without
                    // it, a second try or a fall-back to the other call would write again.
                    if (!std::exchange(written, true)) {
                        c.meanwhile(ini);
                    }
                });
            }
            EXPECT_TRUE(WritePrivateProfileStringA("Tarnwick", "k", "v", ini.c_str()));
            // Proves that the other program did get its turn; a write that made neither call would
            // have tested nothing.
            EXPECT_TRUE(written);
        }
        EXPECT_EQ(ReadFile(ini), c.after);
        // Neither the new file nor the old one that was swapped out may remain under another name.
        EXPECT_EQ(tarnwick::test::RunOrFail({"ls", "-A", dir.Path()}), "wdx.ini\n");
    }
}

TEST(PrivateProfile, AFileThatNeverStopsChangingIsLeftToItsWriter) {
    TempDir dir;
    const std::string ini = dir / "wdx.ini";
    WriteFile(ini, "[Other]\n");
    // Counts the tries as well, since each try that reaches Fsync adds one line. The number makes
    // every line different.
    int writes = 0;
    {
        platform::testing::FaultScope faults;
        // Starts at the first call and repeats at every later one, so each try finds the file
        // changed again. The write has to give up in the end and not loop for good.
        faults.RunOnCall(
            Syscall::Fsync, [&] { Append(ini, "line" + std::to_string(++writes) + "=1\n"); }, 1,
            platform::testing::kEveryCall);
        EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k", "v", ini.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    std::string expected = "[Other]\n";
    // The number of tries is not laid down here: after three, the file must hold line1 to line3 in
    // order and no [Tarnwick] section.
    for (int i = 1; i <= writes; ++i) {
        expected += "line" + std::to_string(i) + "=1\n";
    }
    EXPECT_GT(writes, 0);
    EXPECT_EQ(ReadFile(ini), expected);
    EXPECT_EQ(tarnwick::test::RunOrFail({"ls", "-A", dir.Path()}), "wdx.ini\n");
}

// A disk that fills up while the new file is written, or that cannot make
// it durable, leaves the old file as it was, byte for byte, and says so.
TEST(PrivateProfile, ADiskThatFillsUpLeavesTheOldFileWhole) {
    using platform::testing::FaultScope;
    // 344 bytes in all, so a write cut to 40 bytes leaves a rest to be written. The byte-order
    // mark, the CRLF endings and the last line without a break would show it if the file had been
    // written anew.
    const std::string before = "\xEF\xBB\xBF; kept\r\n[Other]\r\na=1\r\n[Tarnwick]\r\nk=old\r\n" +
                               std::string(300, ';');
    const struct {
        const char* name;
        std::function<void(FaultScope&)> fault;
        DWORD error;
    } cases[] = {
        {"full after part of the file",
         [](FaultScope& f) {
             // The first write takes only 40 bytes, so a second call must follow for the rest, and
             // that one fails. The new file is then half written when the error comes.
             f.Shorten(Syscall::Write, 40);
             f.Fail(Syscall::Write, ENOSPC, 2);
         },
         ERROR_DISK_FULL},
        {"full at once", [](FaultScope& f) { f.Fail(Syscall::Write, ENOSPC); }, ERROR_DISK_FULL},
        {"quota used up after part of the file",
         [](FaultScope& f) {
             // A used-up quota has its own errno but is reported as a full disk, too.
             f.Shorten(Syscall::Write, 40);
             f.Fail(Syscall::Write, EDQUOT, 2);
         },
         ERROR_DISK_FULL},
        {"full when made durable", [](FaultScope& f) { f.Fail(Syscall::Fsync, ENOSPC); }, ERROR_DISK_FULL},
        {"device fails when made durable", [](FaultScope& f) { f.Fail(Syscall::Fsync, EIO); }, ERROR_IO_DEVICE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string ini = dir / "wdx.ini";
        WriteFile(ini, before);
        const struct stat old = StatOf(ini);
        {
            FaultScope faults;
            c.fault(faults);
            EXPECT_FALSE(WritePrivateProfileStringA("Tarnwick", "k", "new value", ini.c_str()));
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(ReadFile(ini), before);
        // The same inode means the old file was never replaced, not even by a copy with equal
        // content.
        EXPECT_EQ(StatOf(ini).st_ino, old.st_ino);
        EXPECT_EQ(tarnwick::test::RunOrFail({"ls", "-A", dir.Path()}), "wdx.ini\n");
        // The same write goes through once the disk has room again.
        EXPECT_TRUE(WritePrivateProfileStringA("Tarnwick", "k", "new value", ini.c_str()));
        // The fault's block has ended, so this write meets no fault and must not be hindered by
        // anything the failed one did.
        EXPECT_EQ(Read(ini, "Tarnwick", "k"), "new value");
    }
}

}  // namespace
