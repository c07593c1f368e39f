/*
 * Checks URL escaping, the canonical long form of paths, and the lookup of a loaded module's file
 * and folder. The path tests work on real temporary folders and use FaultScope to make single
 * platform calls fail, which shows what is given back then. The module tests copy a small shared
 * library to a chosen place through LoadedModule, load it there and ask for its name by an address
 * inside it. Expected values are mostly built with WindowsForm, as the functions answer with
 * backslashes.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "paths/encoding.h"
#include "paths/url_path_helpers.h"
#include "platform/testing.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using namespace tarnwick;
using platform::testing::Api;
using tarnwick::test::TempDir;
using tarnwick::test::WindowsForm;

// realpath allocates the result itself when given a null buffer, so it is released with free. A
// path that cannot be resolved gives empty text. Module names are compared with folders resolved
// this way, so symbolic links in the temporary folder's path make no difference.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? resolved.get() : "";
}

TEST(EscapeUrl, Examples) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"svn://[fe80::1]:3690/repo/a b#c", "svn://[fe80::1]:3690/repo/a%20b%23c"},
        {"svn://host/r?x=1", "svn://host/r%3Fx=1"},
        {"svn://host/\xC3\xA4", "svn://host/%C3%A4"},
        {"svn://host/a%41b", "svn://host/a%41b"},
        {"svn://host/100%", "svn://host/100%25"},
        {"svn://[::1]", "svn://%5B::1%5D"},
        {"", ""},
        {"svn://host/\xE9", "svn://host/%E9"},
        {"svn://host/%4a", "svn://host/%4a"},
        {"svn://host/%4", "svn://host/%254"},
        {"svn://host/%4g", "svn://host/%254g"},
        {"svn://host/? # ;", "svn://host/%3F%20%23%20%3B"},
        {"svn://u@host/a:b=c&d~e", "svn://u@host/a:b=c&d~e"},
        {"svn://host/\"<>[\\]^`{|}\x7F", "svn://host/%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7F"},
        {"file:///\\server/share", "file://server/share"},
        {"file:////\\server/share", "file://server/share"},
        {"file:///\\server/a%20b", "file:///%5Cserver/a%20b"},  // an escape after the host keeps the backslash
        {"svn://[fe80::1]:3690/a]b", "svn://[fe80::1]:3690/a%5Db"},
        {"svn://[fe80::1]/a", "svn://[fe80::1]/a"},
        {"svn://[fe80::1]:3690", "svn://%5Bfe80::1%5D:3690"},  // no slash after the host
        {std::string("svn://a\0b", 9), "svn://a"},             // the text ends at its terminating zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeUrl(c.input), c.expected) << c.input;
    }
}

struct PathCase {
    std::u16string input;
    std::u16string expected;
};

TEST(CanonicalLongPath, ResolvesRelativeAndDottedNamesAndKeepsUnknownOnes) {
    TempDir dir;
    tarnwick::test::WriteFile(dir / "file", "x");
    const std::u16string root = WindowsForm(dir.Path());
    const std::u16string cwd = WindowsForm(std::filesystem::current_path().string());
    const PathCase cases[] = {
        {u"", u""},
        {u"rel\\x", cwd + u"\\rel\\x"},  // full path, no long-name step: it need not exist
        {u"rel/./y/../x", cwd + u"\\rel\\x"},
        {root + u"\\.\\sub\\..\\file", root + u"\\file"},
        {root + u"\\", root + u"\\"},
        {root + u"\\missing", root + u"\\missing"},
        {root + u"\\.\\missing", root + u"\\.\\missing"},  // input unchanged when no long name exists
        {u"svn://host/repo", u"svn://host/repo"},
        {u"C:\\Apps\\..\\Tool", u"C:\\Apps\\..\\Tool"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanonicalLongPath(c.input), c.expected) << Utf16ToUtf8(c.input);
    }
}

TEST(CanonicalLongPath, FailingCallsGiveTheInputBack) {
    TempDir dir;
    const std::u16string dotted = WindowsForm(dir.Path()) + u"\\.";
    // Either call failing is enough to get the dotted name back. The same name without a fault,
    // after the loop, loses its dot, which shows that the failure made the difference.
    for (const Api call : {Api::GetLongPathNameW, Api::GetShortPathNameW}) {
        platform::testing::FaultScope faults;
        faults.Fail(call, ERROR_ACCESS_DENIED);
        EXPECT_EQ(CanonicalLongPath(dotted), dotted) << static_cast<int>(call);
    }
    EXPECT_EQ(CanonicalLongPath(dotted), WindowsForm(dir.Path()));
    platform::testing::FaultScope faults;
    faults.Fail(Api::GetFullPathNameW, ERROR_ACCESS_DENIED);
    EXPECT_EQ(CanonicalLongPath(u"rel"), u"rel");
}

TEST(CanonicalLongPath, NamesBeyondTheCanonicalBufferKeepTheirLongName) {
    TempDir dir;
    std::string deep = dir.Path();
    // The length is built from levels of 61 characters, since file systems commonly limit a single
    // name to 255 bytes.
    while (deep.size() < 300) {
        deep += "/" + std::string(60, 'd');
    }
    std::filesystem::create_directories(deep);
    const std::u16string name = WindowsForm(deep);
    EXPECT_EQ(CanonicalLongPath(name), name);
    platform::testing::FaultScope faults;
    faults.Fail(Api::GetShortPathNameW, ERROR_ACCESS_DENIED);
    EXPECT_EQ(CanonicalLongPath(name), name);  // the long name found first stands
    faults.Fail(Api::GetLongPathNameW, ERROR_ACCESS_DENIED);
    // Without a long name to fall back on, the input comes back as it was, with its dots
    // unresolved.
    EXPECT_EQ(CanonicalLongPath(name + u"\\.."), name + u"\\..");
}

// Copies the test module into `folder` and loads it from there.
class LoadedModule {
public:
    // The folder must not hold a mod.so yet, as copy_file throws on an existing target. A failed
    // dlopen does not throw but leaves the handle null, so tests check Address() before they rely
    // on the module.
    explicit LoadedModule(const std::string& folder) : m_file(folder + "/mod.so") {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(std::string(TARNWICK_BIN_DIR) + "/paths_test_module.so", m_file);
        m_handle = dlopen(m_file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~LoadedModule() {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    // A copy would close the same handle a second time.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // An address inside the module, as the plugin's module handle is.
    HMODULE Address() const { return m_handle ? dlsym(m_handle, "PathsTestModuleMarker") : nullptr; }
    HMODULE LoadBase() const {
        // dladdr returns 0 when the address lies in no loaded object, as with the null address of
        // a module that failed to load; the base is null then.
        Dl_info info{};
        return dladdr(Address(), &info) != 0 ? info.dli_fbase : nullptr;
    }
    const std::string& File() const { return m_file; }

private:
    std::string m_file;
    void* m_handle = nullptr;
};

TEST(ModuleFolder, IsTheFolderThatHoldsTheLoadedModule) {
    TempDir dir;
    LoadedModule module(RealPath(dir.Path()) + "/Apps/Tool");
    ASSERT_NE(module.Address(), nullptr) << dlerror();
    const std::u16string folder = WindowsForm(RealPath(dir.Path()) + "/Apps/Tool/");
    EXPECT_EQ(ModuleFolder(module.Address()), folder);
    // The start of the module serves as well as an address in its middle.
    EXPECT_EQ(ModuleFolder(module.LoadBase()), folder);
    EXPECT_EQ(ModuleFilePath(module.Address()), WindowsForm(module.File()));
}

TEST(ModuleFolder, IsEmptyWhenTheModuleNameIsUnavailable) {
    TempDir dir;
    LoadedModule module(RealPath(dir.Path()));
    platform::testing::FaultScope faults;
    faults.Fail(Api::GetModuleFileNameW, ERROR_INVALID_HANDLE);
    EXPECT_EQ(ModuleFolder(module.Address()), u"");
    // The fault set above was used up by the first lookup, so it is set again for this one.
    faults.Fail(Api::GetModuleFileNameW, ERROR_INVALID_HANDLE);
    EXPECT_EQ(ModuleFilePath(module.Address()), u"");
}

TEST(ModuleFolder, ReadsNamesAroundTheFirstBufferSize) {
    // The first call offers 520 characters: a name of 519 fits, 520 and more
    // need a larger buffer.
    for (const std::size_t length : {519u, 520u, 521u, 781u}) {
        TempDir dir;
        std::string folder = RealPath(dir.Path());
        const std::size_t fileNameLength = std::string("/mod.so").size();
        // Adds levels of 200 characters while room remains for a last one. From a folder of 20
        // characters and a length of 781 it stops at 620; the last name then gets 781 - 7 - 620 -
        // 1 = 153 characters. That name stays between 1 and 200 characters once the loop has run,
        // within the usual limit for one name.
        while (folder.size() + fileNameLength + 1 + 200 < length) {
            folder += "/" + std::string(199, 'p');
        }
        folder += "/" + std::string(length - fileNameLength - folder.size() - 1, 'q');
        LoadedModule module(folder);
        // Confirms the arithmetic, since a length off by one would miss the buffer edge without
        // notice.
        ASSERT_EQ(module.File().size(), length);
        ASSERT_NE(module.Address(), nullptr) << dlerror();
        EXPECT_EQ(ModuleFilePath(module.Address()), WindowsForm(module.File())) << length;
        EXPECT_EQ(ModuleFolder(module.Address()), WindowsForm(folder + "/")) << length;
    }
}

}  // namespace
