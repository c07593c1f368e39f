// The loaded plugin against real working copies, with the real status cache
// program from the plugin's folder. The program runs before the plugin's
// first request: started on that request instead, as cache_program_start_test
// has it, it must serve within the plugin's connect window, which a slow
// machine can miss.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <svn_utf.h>

#include "paths/svn_raii.h"
#include "protocol/pipe_name.h"
#include "tests/statuscache/cache_process.h"
#include "tests/support/plugin_library.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using tarnwick::statuscache::test::CacheProcess;
using tarnwick::test::PluginLibrary;
using tarnwick::test::SvnSandbox;
using tarnwick::test::Utf16;
using tarnwick::test::WriteFile;

constexpr int kValueBytes = 2049;

struct Answer {
    int result;
    std::string text;
};

// What `svn status -v` and `svn info` say of one item, in the plugin's words.
struct Expected {
    std::string author, lockOwner, propStatus, revision, textStatus, shortUrl;
};

// TSVNCache.exe from the plugin's folder serving this user's status pipe, as
// the plugin starts it, but in the foreground so that it ends with the test.
CacheProcess StatusCacheProgram() { return CacheProcess({}, {}, tarnwick::protocol::StatusPipeName()); }

class PluginOnWorkingCopy : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_program.Serving());
        ASSERT_TRUE(m_plugin.Loaded());
        m_plugin.Start(m_sandbox.Root() + "/wdx.ini");
    }
    void TearDown() override { m_plugin.PluginUnloading(); }

    Answer Ask(const std::string& path, int field, int maxlen = kValueBytes) {
        std::u16string name = Utf16(path) + u'\0';
        std::vector<char> value(kValueBytes, '\x7F');
        const int result = m_plugin.GetValueW(name.data(), field, 0, value.data(), maxlen, 0);
        if (result == 1) {
            std::int32_t number;
            std::memcpy(&number, value.data(), sizeof number);
            return {result, std::to_string(number)};
        }
        return {result, result == 8 ? std::string(value.data()) : std::string()};
    }

    // All six columns of every item agree with what svn says of it.
    void ExpectColumns(const std::map<std::string, Expected>& expected);

    SvnSandbox m_sandbox;
    CacheProcess m_program = StatusCacheProgram();
    PluginLibrary m_plugin;
};

std::string StatusWord(char column) {
    static const std::map<char, std::string> words{{' ', "Normal"},      {'A', "Added"},    {'D', "Deleted"},
                                                   {'M', "Modified"},    {'R', "Replaced"}, {'C', "Conflicted"},
                                                   {'?', "Unversioned"}, {'I', "Ignored"},  {'!', "Missing"},
                                                   {'~', "Obstructed"},  {'X', "External"}};
    return words.at(column);
}

// "svn info" shows URLs escaped; the plugin shows the repository path.
std::string Unescaped(const std::string& url) {
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += url[i];
        }
    }
    return out;
}

// The items `svn status -v` lists for `targets` at `depth`, the working
// copy's root left out.
std::map<std::string, Expected> ExpectedFromSvn(SvnSandbox& sandbox, const std::vector<std::string>& targets,
                                                const std::string& depth) {
    std::map<std::string, Expected> expected;
    std::vector<std::string> arguments{"status", "-v", "--no-ignore", "--depth", depth};
    arguments.insert(arguments.end(), targets.begin(), targets.end());
    std::istringstream lines(sandbox.Svn(arguments));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 10) {
            continue;
        }
        // Nine status columns, then for versioned items the working
        // revision, the last changed revision and author; the path is the
        // rest of the line and may hold spaces.
        const bool versioned = line[0] != '?' && line[0] != 'I';
        std::istringstream rest(line.substr(9));
        std::vector<std::string> words(versioned ? 3 : 0);
        for (auto& word : words) {
            rest >> word;
        }
        std::string path;
        std::getline(rest >> std::ws, path);
        if (path == sandbox.WorkingCopy() || !std::filesystem::exists(std::filesystem::symlink_status(path))) {
            continue;  // a host lists existing children only
        }
        Expected e;
        e.textStatus = StatusWord(line[0]);
        e.revision = versioned && words[0] != "-" ? words[0] : "0";
        e.author = versioned && words[2] != "?" ? words[2] : "";
        if (versioned) {
            const std::string relative = sandbox.Svn({"info", "--show-item", "relative-url", path});
            e.shortUrl = Unescaped(relative.substr(2, relative.size() - 3));  // "^/" and the line feed off
            const bool hasProperties = !sandbox.Svn({"proplist", "-q", path}).empty();
            e.propStatus = line[1] == 'M'   ? "Modified"
                           : line[1] == 'C' ? "Conflicted"
                           : hasProperties  ? "Normal"
                                            : "None";
            std::istringstream info(sandbox.Svn({"info", path}));
            for (std::string infoLine; std::getline(info, infoLine);) {
                if (infoLine.rfind("Lock Owner: ", 0) == 0) {
                    e.lockOwner = infoLine.substr(std::strlen("Lock Owner: "));
                }
            }
        } else {
            e.propStatus = "None";
        }
        expected[path] = e;
    }
    return expected;
}

void PluginOnWorkingCopy::ExpectColumns(const std::map<std::string, Expected>& expected) {
    for (const auto& [path, e] : expected) {
        SCOPED_TRACE(path);
        const Answer answers[] = {Ask(path, 0), Ask(path, 1), Ask(path, 2), Ask(path, 3), Ask(path, 4), Ask(path, 5)};
        const std::string texts[] = {e.author, e.lockOwner, e.propStatus, e.revision, e.textStatus, e.shortUrl};
        const char* names[] = {"author", "lock owner", "prop status", "revision", "text status", "short URL"};
        for (int field = 0; field < 6; ++field) {
            EXPECT_EQ(answers[field].result, field == 3 ? 1 : 8) << names[field];
            EXPECT_EQ(answers[field].text, texts[field]) << names[field];
        }
    }
}

TEST_F(PluginOnWorkingCopy, AllSixColumnsAgreeWithSvn) {
    auto& s = m_sandbox;
    s.AddFolder("docs");
    s.AddFile("docs/deep.txt");
    s.AddFile("normal.txt");
    s.AddFile("changed.txt");
    s.AddFile("locked.txt");
    s.AddFile("props.txt");
    s.AddFile("gone.txt");
    s.AddFile("doomed.txt");
    s.AddFile("\xC3\xA4rger \xF0\x9F\x98\x80.txt");
    s.Svn({"propset", "svn:ignore", "*.log", s.WorkingCopy()});
    s.Commit("first", "alice");
    WriteFile(s.WcPath("changed.txt"), "more\n");
    s.Commit("second", "Zo\xC3\xAB");
    s.Svn({"lock", s.WcPath("locked.txt")}, "carol");
    WriteFile(s.WcPath("changed.txt"), "modified\n");
    s.Svn({"propset", "review", "pending", s.WcPath("props.txt")});
    std::filesystem::remove(s.WcPath("gone.txt"));
    s.Svn({"delete", s.WcPath("doomed.txt")});
    s.AddFile("added.txt");
    WriteFile(s.WcPath("unversioned.txt"), "x");
    WriteFile(s.WcPath("build.log"), "x");

    const auto expected = ExpectedFromSvn(s, {s.WorkingCopy()}, "immediates");
    ASSERT_EQ(expected.size(), 9u);
    ExpectColumns(expected);
}

// Items whose Windows form is easily confused with another item's, or that a
// look at their target would miss: paths longer than a fixed-size request
// holds, one beside a sibling whose name is where such a request would cut
// it; names holding a backslash, one beside a folder of the name before it;
// and versioned symbolic links, one pointing nowhere. Every item answers with
// its own columns.
TEST_F(PluginOnWorkingCopy, EveryItemAnswersForItselfWhateverItsName) {
    auto& s = m_sandbox;
    // A folder whose path has 200 characters, so that a sibling of 255 ends
    // where a request behind the long-path prefix would be cut.
    ASSERT_LT(s.WorkingCopy().size(), 190u);
    const std::string wide = std::string(199 - s.WorkingCopy().size(), 'w');
    const std::string cutName = wide + "/" + std::string(54, 's');
    ASSERT_EQ(s.WcPath(cutName).size(), 255u);
    std::string deep = "deep";
    for (const char level : {'a', 'b', 'c', 'd', 'e'}) {
        deep += "/" + std::string(250, level);
    }
    s.AddFolder(wide);
    s.AddFile(cutName + "-committed.txt");
    s.Svn({"mkdir", "--quiet", "--parents", s.WcPath(deep)});
    s.AddFile(deep + "/far.txt");
    s.AddFolder("x");
    s.AddFile("x/y");
    s.AddFile("x\\y");
    s.AddFile("lone\\name");
    s.AddFolder("p\\q");
    s.AddFile("p\\q/inner.txt");
    std::filesystem::create_symlink("nowhere", s.WcPath("dangling"));
    std::filesystem::create_symlink("x", s.WcPath("to-folder"));
    std::filesystem::create_symlink("x/y", s.WcPath("to-file"));
    s.Svn({"add", "--quiet", s.WcPath("dangling"), s.WcPath("to-folder"), s.WcPath("to-file")});
    s.Commit("first", "alice");
    WriteFile(s.WcPath("x\\y"), "changed\n");
    s.Commit("second", "bob");
    s.Svn({"lock", s.WcPath("x\\y")}, "carol");
    WriteFile(s.WcPath("x/y"), "modified\n");
    WriteFile(s.WcPath(deep + "/far.txt"), "modified\n");
    s.AddFile(cutName);

    const std::vector<std::string> items{cutName + "-committed.txt",
                                         cutName,
                                         deep,
                                         deep + "/far.txt",
                                         "x",
                                         "x/y",
                                         "x\\y",
                                         "lone\\name",
                                         "p\\q",
                                         "p\\q/inner.txt",
                                         "dangling",
                                         "to-folder",
                                         "to-file"};
    std::vector<std::string> targets;
    for (const auto& item : items) {
        targets.push_back(s.WcPath(item));
    }
    const auto expected = ExpectedFromSvn(s, targets, "empty");
    ASSERT_EQ(expected.size(), items.size());
    ExpectColumns(expected);
}

TEST_F(PluginOnWorkingCopy, BufferRulesForTextsAndTheRevision) {
    m_sandbox.AddFile("a.txt");
    m_sandbox.Commit("c", "alexandra");
    const std::string file = m_sandbox.WcPath("a.txt");
    EXPECT_EQ(Ask(file, 0).text, "alexandra");
    EXPECT_EQ(Ask(file, 0, 5).text, "alex");
    EXPECT_EQ(Ask(file, 0, 1).text, "");
    EXPECT_EQ(Ask(file, 3, 1).text, "1") << "the revision ignores maxlen";

    std::u16string name = Utf16(file) + u'\0';
    char value[8] = "keep";
    EXPECT_EQ(m_plugin.GetValueW(name.data(), 6, 0, value, sizeof value, 0), -1);
    EXPECT_STREQ(value, "keep");
    // A buffer without room gets nothing, a text or the revision alike.
    for (int maxlen : {0, -4}) {
        EXPECT_EQ(m_plugin.GetValueW(name.data(), 0, 0, value, maxlen, 0), 8) << maxlen;
        EXPECT_EQ(m_plugin.GetValueW(name.data(), 3, 0, value, maxlen, 0), 1) << maxlen;
        EXPECT_STREQ(value, "keep") << maxlen;
    }
    EXPECT_EQ(m_plugin.GetValueW(name.data(), 0, 0, nullptr, sizeof value, 0), -2);
}

TEST_F(PluginOnWorkingCopy, ItemOutsideAnyWorkingCopyHasStatusButNoTexts) {
    const std::string outside = m_sandbox.Root() + "/outside.txt";
    WriteFile(outside, "x");
    EXPECT_EQ(Ask(outside, 4).text, "None");
    EXPECT_EQ(Ask(outside, 2).text, "None");
    EXPECT_EQ(Ask(outside, 3).text, "0");
    const Answer author = Ask(outside, 0);
    EXPECT_EQ(author.result, 8);
    EXPECT_EQ(author.text, "");
}

TEST_F(PluginOnWorkingCopy, EightBitRequestsAnswerLikeWideOnes) {
    const std::string name = "\xC3\xA4rger.txt";
    m_sandbox.AddFile(name);
    m_sandbox.Commit("c", "bob");
    std::string path = m_sandbox.WcPath(name);
    char value[64] = {};
    EXPECT_EQ(m_plugin.GetValue(path.data(), 0, 0, value, sizeof value, 0), 8);
    EXPECT_STREQ(value, "bob");
    EXPECT_EQ(m_plugin.GetValue(path.data(), 4, 0, value, sizeof value, 0), 8);
    EXPECT_STREQ(value, "Normal");
}

TEST_F(PluginOnWorkingCopy, ConcurrentRequestsFromSeveralThreadsAgree) {
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back("f" + std::to_string(i) + ".txt");
        m_sandbox.AddFile(files.back());
    }
    m_sandbox.AddFolder("sub");
    m_sandbox.AddFile("sub/inner.txt");
    m_sandbox.Commit("c", "dora");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                for (const auto& f : files) {
                    const std::string path = (t % 2 == 0) ? m_sandbox.WcPath(f) : m_sandbox.WcPath("sub/inner.txt");
                    const Answer author = Ask(path, 0);
                    const Answer url = Ask(path, 5);
                    const std::string relative = path.substr(m_sandbox.WorkingCopy().size() + 1);
                    failures[static_cast<std::size_t>(t)] += author.text != "dora" || url.text != relative;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace

namespace {

// A host that never sets a locale runs in the C locale. When anything in
// the process converts a native text through the Subversion library there,
// the library keeps that conversion for the whole process; the plugin must
// still read folders holding non-ASCII names afterwards.
TEST(PluginInTheCLocale, NonAsciiNamesAfterTheHostUsedTheLibrary) {
    ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    SvnSandbox sandbox({"\xC3\xA4rger.txt"}, "bob");
    const CacheProcess program = StatusCacheProgram();
    ASSERT_TRUE(program.Serving());
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Loaded());
    plugin.Start(sandbox.Root() + "/wdx.ini");
    tarnwick::AprPool pool;
    const char* converted = nullptr;
    svn_error_clear(svn_utf_cstring_to_utf8(&converted, "host", pool.get()));
    std::u16string name = tarnwick::test::Utf16(sandbox.WcPath("\xC3\xA4rger.txt")) + u'\0';
    for (const auto& [field, expected] :
         {std::pair<int, std::string>{0, "bob"}, {4, "Normal"}, {5, "\xC3\xA4rger.txt"}}) {
        char value[64] = {};
        EXPECT_EQ(plugin.GetValueW(name.data(), field, 0, value, sizeof value, 0), 8);
        EXPECT_EQ(std::string(value), expected) << "field " << field;
    }
    plugin.PluginUnloading();
}

}  // namespace
