/*
 * Checks the words shown for the status codes, both as StatusName returns them and as
 * LoadStatusNames leaves them in the settings file. Loading reads the [Tarnwick] section, fills
 * gaps with default words and writes those back; ReleaseStatusNames drops the loaded words again.
 * These words are state of the whole process, so the fixture releases them after a test, and loops
 * that load several files release between rounds. One test also watches the folder with inotify to
 * count how often a load replaces the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "plugin/status_names.h"
#include "tests/support/sandbox.h"

namespace {

using tarnwick::LoadStatusNames;
using tarnwick::ReleaseStatusNames;
using tarnwick::StatusName;
using tarnwick::test::ReadFile;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

// Indexed by code - 1: code 1 is "None" and code 14 is "Incomplete". Codes 0 and 15 have no entry.
const char* const kDefaults[] = {"None",    "Unversioned", "Normal",   "Added",     "Missing",
                                 "Deleted", "Replaced",    "Modified", "Merged",    "Conflicted",
                                 "Ignored", "Obstructed",  "External", "Incomplete"};

// The exact bytes of a file created from nothing: LF line ends and the words in the order of their
// codes. Another test cuts this text to get an incomplete file, so the order of the lines matters
// there too.
const std::string kCompletedSection =
    "[Tarnwick]\n"
    "svn_wc_status_none=None\nsvn_wc_status_unversioned=Unversioned\nsvn_wc_status_normal=Normal\n"
    "svn_wc_status_added=Added\nsvn_wc_status_missing=Missing\nsvn_wc_status_deleted=Deleted\n"
    "svn_wc_status_replaced=Replaced\nsvn_wc_status_modified=Modified\nsvn_wc_status_merged=Merged\n"
    "svn_wc_status_conflicted=Conflicted\nsvn_wc_status_ignored=Ignored\n"
    "svn_wc_status_obstructed=Obstructed\nsvn_wc_status_external=External\n"
    "svn_wc_status_incomplete=Incomplete\n";

class StatusNames : public testing::Test {
protected:
    // Runs after a failed assertion too. Without it the words of one test would stay loaded, and
    // the test that expects "Unknown" before loading would depend on the order of the tests.
    void TearDown() override { ReleaseStatusNames(); }
    TempDir m_dir;
    std::string m_ini = m_dir / "wdx.ini";
};

TEST_F(StatusNames, EveryCodeIsUnknownBeforeLoading) {
    for (int code : {0, 1, 8, 14, 15, 255}) {
        EXPECT_STREQ(StatusName(static_cast<std::uint8_t>(code)), "Unknown") << code;
    }
}

TEST_F(StatusNames, AMissingFileIsCreatedWithEveryDefault) {
    LoadStatusNames(m_ini.c_str());
    for (int code = 1; code <= 14; ++code) {
        EXPECT_STREQ(StatusName(static_cast<std::uint8_t>(code)), kDefaults[code - 1]) << code;
    }
    for (int code : {0, 15, 255}) {
        EXPECT_STREQ(StatusName(static_cast<std::uint8_t>(code)), "Unknown") << code;
    }
    EXPECT_EQ(ReadFile(m_ini), kCompletedSection);
}

TEST_F(StatusNames, OtherSectionsSurviveByteForByte) {
    // The comment, the blank line, the spaces around = and the one at the line's end are details
    // that parsing and rewriting the file could lose.
    const std::string others = "; host settings\r\n[Plugins]\r\nwdx=1\r\n\r\n[Other plugin]\r\nkey = value \r\n";
    WriteFile(m_ini, others);
    LoadStatusNames(m_ini.c_str());
    const std::string after = ReadFile(m_ini);
    ASSERT_EQ(after.substr(0, others.size()), others);
    // The added section takes over the CRLF line ends of the existing text, whereas a newly
    // created file gets LF.
    EXPECT_NE(after.find("[Tarnwick]\r\nsvn_wc_status_none=None\r\n"), std::string::npos);
    EXPECT_STREQ(StatusName(8), "Modified");
}

TEST_F(StatusNames, ConfiguredWordsAreKeptEmptyOnesCompletedLongOnesCut) {
    const std::string forty(40, 'a');
    const std::string configured = "[Tarnwick]\nsvn_wc_status_modified=\nsvn_wc_status_added=" + forty +
                                   "\nsvn_wc_status_normal=\xC3\x84nderung\n";
    WriteFile(m_ini, configured);
    LoadStatusNames(m_ini.c_str());
    // An empty word counts as missing: the default is used and, as checked below, also written
    // into the file.
    EXPECT_STREQ(StatusName(8), "Modified");
    EXPECT_EQ(std::string(StatusName(4)), forty.substr(0, 31));
    EXPECT_STREQ(StatusName(3), "\xC3\x84nderung");
    const std::string after = ReadFile(m_ini);
    EXPECT_NE(after.find("svn_wc_status_modified=Modified\n"), std::string::npos);
    // The limit of 31 characters applies to the loaded word only; the file keeps all 40.
    EXPECT_NE(after.find("svn_wc_status_added=" + forty + "\n"), std::string::npos);
    EXPECT_NE(after.find("svn_wc_status_normal=\xC3\x84nderung\n"), std::string::npos);
}

std::string Repeated(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// The limit counts characters of the file's UTF-8, never splitting one.
TEST_F(StatusNames, LongWordsAreCutAtACharacterBoundary) {
    const std::string cyrillic = "\xD0\x96";       // two bytes
    const std::string euro = "\xE2\x82\xAC";       // three bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    // Each expected text is at most 31 characters, however many bytes that takes: "x" and 30
    // three-byte characters make 91 bytes, 31 four-byte ones 124. In the last case the two bytes
    // of the broken sequence count as two characters, which leaves room for 29 of the 40 letters.
    const struct {
        const char* name;
        std::string stored;
        std::string expected;
    } cases[] = {
        {"20 two-byte characters fit whole", Repeated(cyrillic, 20), Repeated(cyrillic, 20)},
        {"40 two-byte characters keep 31", Repeated(cyrillic, 40), Repeated(cyrillic, 31)},
        {"31st character of two bytes", std::string(30, 'a') + cyrillic + "b", std::string(30, 'a') + cyrillic},
        {"three-byte characters", std::string("x") + Repeated(euro, 35), std::string("x") + Repeated(euro, 30)},
        {"four-byte characters", Repeated(emoji, 40), Repeated(emoji, 31)},
        {"stray bytes count one each", Repeated("\xC4", 40), Repeated("\xC4", 31)},
        {"a broken sequence keeps its bytes", std::string("\xE2\x82") + std::string(40, 'a'),
         std::string("\xE2\x82") + std::string(29, 'a')},
    };
    for (const auto& c : cases) {
        WriteFile(m_ini, "[Tarnwick]\nsvn_wc_status_normal=" + c.stored + "\n");
        LoadStatusNames(m_ini.c_str());
        EXPECT_EQ(std::string(StatusName(3)), c.expected) << c.name;
        ReleaseStatusNames();
    }
}

// How often a file of the folder was put in place under `name` (the watch
// also reports moves away, so that the kernel does not merge renames that
// follow one another into one event).
int RenamesOnto(int inotify, const std::string& name) {
    int renames = 0;
    // Events are read in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    // Empties the queue: on a non-blocking descriptor read fails once no event is left, which ends
    // the loop. On a blocking one it would wait there forever.
    while ((got = read(inotify, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            renames += (event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name == event->name;
            // Events vary in size: len counts the name with its padding, so header plus len leads
            // to the next one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return renames;
}

// The file is shared with the host and other plugins: a start completes every
// missing word in one replacement, and a complete file is not replaced.
TEST_F(StatusNames, AStartReplacesTheFileAtMostOnce) {
    const platform::UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(inotify.Valid());
    // The folder is watched and not the file, because a rename puts a new file under the name and
    // a watch on the old one would not follow.
    ASSERT_GE(inotify_add_watch(inotify.Get(), m_dir.Path().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    // The second text ends before the "ignored" line and so lacks the last four words; they must
    // arrive in one replacement, not four. An empty text means that no file is written at all.
    const struct {
        const char* name;
        std::string before;
        int replacements;
    } cases[] = {
        {"missing file", "", 1},
        {"four words missing", kCompletedSection.substr(0, kCompletedSection.find("svn_wc_status_ignored")), 1},
        {"complete", kCompletedSection, 0},
    };
    for (const auto& c : cases) {
        unlink(m_ini.c_str());
        if (!c.before.empty()) {
            WriteFile(m_ini, c.before);
        }
        // Drops the events left from setting up this round, so that the next count covers the load
        // alone.
        RenamesOnto(inotify.Get(), "wdx.ini");
        LoadStatusNames(m_ini.c_str());
        EXPECT_EQ(RenamesOnto(inotify.Get(), "wdx.ini"), c.replacements) << c.name;
        EXPECT_EQ(ReadFile(m_ini), kCompletedSection) << c.name;
        ReleaseStatusNames();
    }
}

TEST_F(StatusNames, AnUnwritableFileStillGivesTheDefaults) {
    // The folder does not exist, so the file can be neither read nor created there; the words must
    // come from the defaults.
    const std::string folderAsFile = m_dir / "missing-folder/wdx.ini";
    LoadStatusNames(folderAsFile.c_str());
    EXPECT_STREQ(StatusName(10), "Conflicted");
}

TEST_F(StatusNames, ReleaseForgetsTheWords) {
    LoadStatusNames(m_ini.c_str());
    ReleaseStatusNames();
    EXPECT_STREQ(StatusName(3), "Unknown");
}

}  // namespace
