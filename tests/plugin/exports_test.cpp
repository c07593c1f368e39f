// The plugin as a host sees it: loaded with dlopen, called through its
// exported functions only.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "tests/support/plugin_library.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using tarnwick::test::PluginLibrary;
using tarnwick::test::RunOrFail;
using tarnwick::test::TempDir;
using tarnwick::test::Utf16;
using tarnwick::test::WriteFile;

const std::string kPlugin = std::string(TARNWICK_BIN_DIR) + "/Tarnwick.wdx64";

TEST(PluginExports, ExactlyTheSevenContentFunctionsAreExported) {
    // nm -D lists the dynamic symbol table, the one dlsym searches, so the check covers what a
    // host can look up and not names local to the library.
    std::istringstream symbols(RunOrFail({"nm", "-D", "--defined-only", "--format=posix", kPlugin}));
    std::set<std::string> exported;
    // The posix format puts a name, a kind letter and further columns on a line. The first two are
    // kept and getline drops the rest, so the next round starts at a new name.
    for (std::string name, kind, rest; symbols >> name >> kind && std::getline(symbols, rest);) {
        // The capitals stand for global symbols and i for an indirect function; other kinds, such
        // as A for absolute symbols, are passed over.
        if (kind == "T" || kind == "W" || kind == "D" || kind == "B" || kind == "V" || kind == "i") {
            exported.insert(name);
        }
    }
    const std::set<std::string> expected{"ContentGetDetectString", "ContentGetSupportedField", "ContentGetValue",
                                         "ContentGetValueW",       "ContentSetDefaultParams",  "ContentStopGetValue",
                                         "ContentPluginUnloading"};
    // Comparing whole sets catches a function that has lost its export as well as a helper that
    // has leaked out.
    EXPECT_EQ(exported, expected);
}

TEST(PluginExports, FieldTable) {
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Loaded());
    const struct {
        const char* name;
        int type;
    } rows[] = {{"SVN Author", 8},   {"SVN Lock owner", 8},  {"SVN Prop Status", 8},
                {"SVN Revision", 1}, {"SVN Text Status", 8}, {"SVN Short URL", 8}};
    for (int index = 0; index < 6; ++index) {
        char name[64];
        char units[64];
        // Filled without a terminator, so the empty units text can only come from the plugin
        // writing one.
        std::memset(units, 'x', sizeof units);
        EXPECT_EQ(plugin.GetSupportedField(index, name, units, sizeof name), rows[index].type);
        EXPECT_STREQ(name, rows[index].name);
        EXPECT_STREQ(units, "");
    }
    // 6 is the first index past the table. Outside it the answer is 0 and neither buffer may be
    // written, which the preset texts show.
    for (int index : {6, -1, 1000}) {
        char name[8] = "keep";
        char units[8] = "keep";
        EXPECT_EQ(plugin.GetSupportedField(index, name, units, sizeof name), 0) << index;
        EXPECT_STREQ(name, "keep");
        EXPECT_STREQ(units, "keep");
    }
    // Five bytes hold four characters and the terminator: "SVN Author" becomes "SVN ", and the
    // type is still reported in full.
    char name[5];
    char units[5];
    EXPECT_EQ(plugin.GetSupportedField(0, name, units, sizeof name), 8);
    EXPECT_STREQ(name, "SVN ");
}

TEST(PluginExports, DetectStringWritesNothing) {
    PluginLibrary plugin;
    char detect[16] = "untouched";
    EXPECT_EQ(plugin.GetDetectString(detect, sizeof detect), 0);
    EXPECT_STREQ(detect, "untouched");
}

// Gives a test its own folder with one existing file and a loaded plugin that is not started yet,
// so that the test itself decides when the started life begins and ends. m_dir must stay declared
// before m_file, whose initializer uses it; being first, it is also destroyed last, after the
// plugin.
class PluginRequests : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_plugin.Loaded());
        WriteFile(m_file, "content\n");
    }

    int Request(std::u16string& name, int field, char* value, int maxlen, int flags) {
        // The terminator becomes part of the string for the call, so the plugin gets a writable,
        // terminated buffer. It is taken off again so that callers can compare the name, with
        // whatever the plugin changed in it, against plain text.
        name.push_back(u'\0');
        const int result = m_plugin.GetValueW(name.data(), field, 0, value, maxlen, flags);
        name.pop_back();
        return result;
    }

    TempDir m_dir;
    std::string m_file = m_dir / "file.txt";
    PluginLibrary m_plugin;
};

TEST_F(PluginRequests, FlagBitZeroAnswersEmptyAtOnceForAnyIndexAndName) {
    m_plugin.Start(m_dir / "wdx.ini");
    for (const std::string& name : {m_file, m_dir / "missing.txt"}) {
        // Fields 7 and -1 lie outside the table and one of the names does not exist, yet with bit
        // 0 of the flags set the call answers 0 and empties the preset buffer.
        for (int field : {0, 3, 5, 7, -1}) {
            std::u16string wide = Utf16(name);
            char value[16] = "untouched";
            EXPECT_EQ(Request(wide, field, value, sizeof value, 1), 0) << name << " " << field;
            EXPECT_STREQ(value, "");
        }
    }
    m_plugin.PluginUnloading();
}

TEST_F(PluginRequests, MissingItemIsAFileErrorAndTheBufferIsUntouched) {
    m_plugin.Start(m_dir / "wdx.ini");
    std::u16string wide = Utf16(m_dir / "missing.txt");
    // 6 is past the table, so a missing item gives -2 for a bad index too.
    for (int field : {0, 3, 6}) {
        char value[16] = "untouched";
        EXPECT_EQ(Request(wide, field, value, sizeof value, 0), -2);
        EXPECT_STREQ(value, "untouched");
    }
    m_plugin.PluginUnloading();
}

TEST_F(PluginRequests, ExistingItemIsAFileErrorOutsideTheStartedLife) {
    std::u16string wide = Utf16(m_file);
    char value[16] = "untouched";
    EXPECT_EQ(Request(wide, 0, value, sizeof value, 0), -2) << "before start-up";
    m_plugin.Start(m_dir / "wdx.ini");
    m_plugin.PluginUnloading();
    // The item exists, so -2 here comes from the plugin's state. The same value buffer served the
    // call before start-up, and the one check after the loop covers both phases.
    for (int field : {0, 3, 4, 6}) {
        EXPECT_EQ(Request(wide, field, value, sizeof value, 0), -2) << "after unloading, field " << field;
    }
    EXPECT_STREQ(value, "untouched");
}

TEST_F(PluginRequests, FirstLowercaseAsciiLetterIsUppercasedInTheCallersBuffer) {
    const struct {
        std::u16string name;
        std::u16string after;
        int flags;
    } cases[] = {
        {u"c:\\wc\\a.txt", u"C:\\wc\\a.txt", 1},
        {u"c:\\wc\\a.txt", u"C:\\wc\\a.txt", 0},  // missing: -2, still changed
        {u"z", u"Z", 0},
        {u"1abc", u"1abc", 0},
        {u"\\wc\\a", u"\\wc\\a", 0},
        {u"\u00e4bc", u"\u00e4bc", 0},
        {u"/tmp/x", u"/tmp/x", 0},
    };
    m_plugin.Start(m_dir / "wdx.ini");
    for (const auto& c : cases) {
        std::u16string name = c.name;
        char value[8];
        // Only the name buffer matters here. The result is dropped, and value is left unset
        // because the test never reads it.
        Request(name, 0, value, sizeof value, c.flags);
        EXPECT_EQ(name, c.after);
    }
    m_plugin.PluginUnloading();
}

TEST_F(PluginRequests, StartUpCompletesTheSettingsFileAndKeepsOtherSections) {
    const std::string ini = m_dir / "wdx.ini";
    const std::string others = "[Other]\r\nkey=value\r\n";
    WriteFile(ini, others);
    m_plugin.Start(ini);
    m_plugin.PluginUnloading();
    const std::string after = tarnwick::test::ReadFile(ini);
    // The old text must still be the start of the file, so the new section can only have been
    // added behind it. The first and the last word stand for the completed list, with the CRLF
    // line ends the file already had.
    EXPECT_EQ(after.substr(0, others.size()), others);
    EXPECT_NE(after.find("[Tarnwick]\r\nsvn_wc_status_none=None\r\n"), std::string::npos);
    EXPECT_NE(after.find("svn_wc_status_incomplete=Incomplete\r\n"), std::string::npos);
}

// A pipe never ends and may never be opened by a writer: start-up must not
// wait for it, and it stays a pipe.
TEST_F(PluginRequests, StartUpLeavesAPipeGivenAsTheSettingsFileAlone) {
    const std::string pipe = m_dir / "wdx.ini";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    m_plugin.Start(pipe);
    m_plugin.PluginUnloading();
    struct stat info {};
    // lstat looks at the entry without opening it, so the check cannot block on the pipe and would
    // notice a regular file put in its place.
    ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Without a reachable status cache program the status request fails, so
// every field of an existing item, a bad index too, is a file error.
TEST_F(PluginRequests, NoStatusSourceMeansFileErrorForEveryIndex) {
    TempDir lonely;
    // A runtime folder of its own, so no status cache program started by
    // another test of this process answers.
    const tarnwick::test::ScopedEnvironment runtime("TARNWICK_RUNTIME_DIR", lonely / "runtime");
    const std::string copy = lonely / "Tarnwick.wdx64";
    std::filesystem::copy_file(kPlugin, copy);
    // A copy under another path is a separate library to dlopen, with its own state. The fixture's
    // m_plugin is loaded as well but is not started in this test.
    PluginLibrary plugin(copy);
    ASSERT_TRUE(plugin.Loaded());
    plugin.Start(lonely / "wdx.ini");
    for (int field : {0, 3, 4, 6, -1}) {
        // Request() is tied to m_plugin, so the terminator is added by hand for this second
        // library.
        std::u16string wide = Utf16(m_file) + u'\0';
        char value[16] = "untouched";
        EXPECT_EQ(plugin.GetValueW(wide.data(), field, 0, value, sizeof value, 0), -2) << field;
        EXPECT_STREQ(value, "untouched");
    }
    plugin.PluginUnloading();
}

TEST_F(PluginRequests, EightBitNamesAreForwardedAsUtf8) {
    const std::string umlaut = m_dir / "\xC3\xA4rger.txt";
    WriteFile(umlaut, "x");
    m_plugin.Start(m_dir / "wdx.ini");
    const struct {
        std::string name;
        int flags;
        int expected;
    } cases[] = {
        {umlaut, 1, 0},
        {m_dir / "\xC3\xA4rger-missing.txt", 0, -2},
        {"/" + std::string(300, 'a'), 1, -2},  // longer than the 8-bit variant's 260 units
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        char value[16] = "untouched";
        // With flags 1 a short name gets 0, but the name of 301 bytes gets -2: its length is
        // refused before the early empty answer.
        EXPECT_EQ(m_plugin.GetValue(name.data(), 0, 0, value, sizeof value, c.flags), c.expected) << c.name;
        EXPECT_EQ(name, c.name) << "the host's 8-bit buffer is never changed";
    }
    // A null name is answered with -2 as well, here together with a null value buffer of length 0.
    EXPECT_EQ(m_plugin.GetValue(nullptr, 0, 0, nullptr, 0, 0), -2);
    m_plugin.PluginUnloading();
}

}  // namespace
