/*
 * Runs the Windows calls for files, searches and paths against real files on Linux and checks
 * their results, the last error and what they write into the caller's buffer. Tests that need
 * files share a fixture that lays out a new folder with files, a subfolder and symbolic links, and
 * turns names in it into Windows form. The tests of path text work on strings alone. A refusal for
 * lack of permission is tried in a child process, which can give up its rights for good and hands
 * the error back as its exit code.
 */
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using tarnwick::test::TempDir;
using tarnwick::test::Utf16;
using tarnwick::test::Utf8;
using tarnwick::test::WindowsForm;

using platform::testing::Api;

// GoogleTest makes a new object for each test, so each one starts with a folder and a fault scope
// of its own, and a fault set in one test ends with it.
class Files : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_dir / "folder");
        // Five bytes, the size that the attributes test expects.
        tarnwick::test::WriteFile(m_dir / "file", "12345");
        // The targets are relative, so each link is resolved from the folder it lies in.
        std::filesystem::create_symlink("nowhere", m_dir / "dangling");
        std::filesystem::create_symlink("folder", m_dir / "to-folder");
        std::filesystem::create_symlink("file", m_dir / "to-file");
        // On Linux a backslash is an ordinary character in a name, so this is one file and not a
        // file in a folder "back".
        tarnwick::test::WriteFile(m_dir / "back\\slash", "x");
    }
    platform::testing::FaultScope m_faults;
    // Takes a path with forward slashes, relative to the test's folder.
    std::u16string Name(const std::string& relative) const { return WindowsForm(m_dir / relative); }

    TempDir m_dir;
};

// The two "not found" errors tell where the look-up stopped. If only the last part is missing it
// is ERROR_FILE_NOT_FOUND, as for "missing"; if something before it is missing or is no folder, as
// in "missing/item" and "file/item", it is ERROR_PATH_NOT_FOUND. A last part one byte over
// NAME_MAX is neither, but an invalid name.
TEST_F(Files, AttributesAndLookupErrors) {
    const struct {
        std::u16string name;
        DWORD error;  // ERROR_SUCCESS: found
        DWORD attributes;
    } cases[] = {
        {Name("folder"), ERROR_SUCCESS, FILE_ATTRIBUTE_DIRECTORY},
        {Name("file"), ERROR_SUCCESS, FILE_ATTRIBUTE_NORMAL},
        {u"\\\\?\\" + Name("file"), ERROR_SUCCESS, FILE_ATTRIBUTE_NORMAL},
        {Utf16(m_dir / "folder/"), ERROR_SUCCESS, FILE_ATTRIBUTE_DIRECTORY},
        {Name("missing"), ERROR_FILE_NOT_FOUND, 0},
        {Name("missing/item"), ERROR_PATH_NOT_FOUND, 0},
        {Name("file/item"), ERROR_PATH_NOT_FOUND, 0},
        {Name(std::string(NAME_MAX + 1, 'n')), ERROR_INVALID_NAME, 0},
        // A symbolic link is the link itself, whether its target exists or not.
        {Name("dangling"), ERROR_SUCCESS, FILE_ATTRIBUTE_REPARSE_POINT},
        {Name("to-file"), ERROR_SUCCESS, FILE_ATTRIBUTE_REPARSE_POINT},
        {Name("to-folder"), ERROR_SUCCESS, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
        {Name("to-folder/missing"), ERROR_FILE_NOT_FOUND, 0},
        {Name("dangling/item"), ERROR_PATH_NOT_FOUND, 0},
        // A backslash inside a name is no separator.
        {Name("back\\slash"), ERROR_SUCCESS, FILE_ATTRIBUTE_NORMAL},
        {Name("back/slash"), ERROR_PATH_NOT_FOUND, 0},
        {u"C:\\Windows", ERROR_PATH_NOT_FOUND, 0},
        {u"", ERROR_PATH_NOT_FOUND, 0},
    };
    for (const auto& c : cases) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // Without this a row that succeeds would still see the error of the row before, as a
        // successful look-up is expected to leave the last error alone.
        SetLastError(ERROR_SUCCESS);
        const BOOL found = GetFileAttributesExW(c.name.c_str(), GetFileExInfoStandard, &data);
        EXPECT_EQ(found != FALSE, c.error == ERROR_SUCCESS) << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(GetLastError(), c.error) << std::string(c.name.begin(), c.name.end());
        if (found) {
            EXPECT_EQ(data.dwFileAttributes, c.attributes);
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(Name("file").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // The high half of a FILETIME grows by one about every seven minutes from the year 1601, so it
    // is zero only if the time was not filled in.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
}

// What a process without the right to enter the item's folder is told, as
// its exit code; the superuser, whom permissions do not bind, asks as the
// user "nobody".
const tarnwick::test::ChildRole kAttributesWithoutPermission(
    "attributes without permission", [](const tarnwick::test::ChildArguments& arguments) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. The code 255 stands for a failed preparation and is not the error the test looks
        // for.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 255;
        }
        // Changing user made the process undumpable, which would keep the
        // leak checker of a sanitized build from inspecting it at exit.
        prctl(PR_SET_DUMPABLE, 1);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // An exit code keeps only eight bits, which is enough for ERROR_ACCESS_DENIED, 5. Zero
        // means the item was found.
        return GetFileAttributesExW(Utf16(arguments.at(0)).c_str(), GetFileExInfoStandard, &data)
                   ? 0
                   : static_cast<int>(GetLastError());
    });

// The role is looked up by its text, so it must match the one registered above. The name travels
// as UTF-8 and is turned back in the child; a child that yields no exit code counts as 255.
DWORD ErrorWithoutPermission(const std::u16string& name) {
    tarnwick::test::ChildProcess child(tarnwick::test::RoleCommand("attributes without permission", {Utf8(name)}));
    return static_cast<DWORD>(child.Wait().value_or(255));
}

TEST_F(Files, PermissionFailureIsAccessDenied) {
    std::filesystem::create_directory(m_dir / "closed");
    tarnwick::test::WriteFile(m_dir / "closed/inner", "x");
    // Without the right to search the folder, nothing in it can be looked up, even though the file
    // exists.
    chmod((m_dir / "closed").c_str(), 0);
    EXPECT_EQ(ErrorWithoutPermission(Name("closed/inner")), ERROR_ACCESS_DENIED);
    // Gives the rights back so that the folder's content can be removed after the test.
    chmod((m_dir / "closed").c_str(), 0700);
}

// The file exists, so the first failure can only be the injected one. With no count given, the
// fault hits one call, and the same look-up then succeeds.
TEST_F(Files, InjectedFailureComesFirst) {
    m_faults.Fail(Api::GetFileAttributesExW, ERROR_ACCESS_DENIED);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_FALSE(GetFileAttributesExW(Name("file").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(GetFileAttributesExW(Name("file").c_str(), GetFileExInfoStandard, &data));
}

// The item name is the last part of the path alone. "folder/" ends in a separator and leaves no
// name to search for, so it is not found although the folder exists, unlike in the attributes
// test, where a slash at the end does no harm.
TEST_F(Files, FindFirstFileFindsThatOneItem) {
    const struct {
        std::u16string name;
        DWORD error;
        std::u16string itemName;
        DWORD attributes;
    } cases[] = {
        {Name("file"), ERROR_SUCCESS, u"file", FILE_ATTRIBUTE_NORMAL},
        {Name("folder"), ERROR_SUCCESS, u"folder", FILE_ATTRIBUTE_DIRECTORY},
        {Name("missing"), ERROR_FILE_NOT_FOUND, u"", 0},
        {Name("missing/file"), ERROR_PATH_NOT_FOUND, u"", 0},
        {Name("folder/"), ERROR_FILE_NOT_FOUND, u"", 0},
        {Name("dangling"), ERROR_SUCCESS, u"dangling", FILE_ATTRIBUTE_REPARSE_POINT},
        {Name("to-folder"), ERROR_SUCCESS, u"to-folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data{};
        const HANDLE search = FindFirstFileW(c.name.c_str(), &data);
        if (c.error != ERROR_SUCCESS) {
            EXPECT_EQ(search, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
            // A failed search has no handle to close.
            continue;
        }
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        EXPECT_EQ(std::u16string(data.cFileName), c.itemName);
        EXPECT_EQ(data.dwFileAttributes, c.attributes);
        EXPECT_TRUE(FindClose(search));
        // The first close ends the handle, so the second is refused with an error and must not
        // pass as a success.
        EXPECT_FALSE(FindClose(search));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// A handle of another kind is refused and stays open, as the CloseHandle at the end shows.
TEST_F(Files, SearchHandlesAreNotOtherHandles) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(FindClose(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
}

// Both calls give the name back unchanged and share one signature, so one loop covers them. The
// result has two meanings: the length without the terminator when the text fits, and the size
// needed with it when it does not.
TEST_F(Files, LongAndShortNamesAreTheNameOfAnExistingItem) {
    using NameCall = DWORD (*)(LPCWSTR, LPWSTR, DWORD);
    const NameCall calls[] = {GetLongPathNameW, GetShortPathNameW};
    const std::u16string name = Name("folder");
    for (const NameCall call : calls) {
        EXPECT_EQ(call(name.c_str(), nullptr, 0), name.size() + 1);
        // One character too small, as the terminator has no room. The '#' filler shows that
        // nothing is written then, not even a part of the name.
        std::u16string small(name.size(), u'#');
        EXPECT_EQ(call(name.c_str(), small.data(), static_cast<DWORD>(small.size())), name.size() + 1);
        EXPECT_EQ(small, std::u16string(name.size(), u'#'));
        std::u16string buffer(name.size() + 1, u'#');
        EXPECT_EQ(call(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size())), name.size());
        // Compares the whole buffer, so the terminator is checked as well.
        EXPECT_EQ(buffer, name + u'\0');
        EXPECT_EQ(call(Name("missing").c_str(), buffer.data(), static_cast<DWORD>(buffer.size())), 0u);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(call(Name("missing/x").c_str(), buffer.data(), static_cast<DWORD>(buffer.size())), 0u);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }
}

// Slashes become backslashes, repeated separators become one, and "." and ".." are worked out on
// the text, without the folders having to exist. A ".." at the root stays there, and one separator
// at the end is kept. The two backslashes that begin a server name are not folded into one.
TEST_F(Files, FullPathNameResolvesAgainstTheCurrentFolder) {
    const std::u16string cwd = WindowsForm(std::filesystem::current_path().string());
    const struct {
        std::u16string name;
        std::u16string full;
    } cases[] = {
        {u"a\\b", cwd + u"\\a\\b"},
        {u"a/./b/../c", cwd + u"\\a\\c"},
        {u"\\x\\y\\..\\z", u"\\x\\z"},
        {u"/x/y/", u"\\x\\y\\"},
        {u"C:\\a\\..\\b", u"C:\\b"},
        {u"\\..\\..", u"\\"},
        {u"C:\\a\\\\b\\\\", u"C:\\a\\b\\"},
        {u"a//b", cwd + u"\\a\\b"},
        {u"\\\\server\\share\\\\x", u"\\\\server\\share\\x"},
    };
    for (const auto& c : cases) {
        // With no buffer the call returns the size needed, terminator included; the second call,
        // with just that size, returns one less.
        const DWORD needed = GetFullPathNameW(c.name.c_str(), 0, nullptr, nullptr);
        EXPECT_EQ(needed, c.full.size() + 1) << std::string(c.name.begin(), c.name.end());
        std::u16string buffer(needed, u'#');
        LPWSTR filePart = nullptr;
        EXPECT_EQ(GetFullPathNameW(c.name.c_str(), needed, buffer.data(), &filePart), c.full.size());
        EXPECT_EQ(buffer, c.full + u'\0');
        // The file part points behind the last backslash inside the buffer. For "\x\z" it is "z";
        // for "\x\y\" nothing follows, so the pointer is null.
        const auto lastBackslash = c.full.rfind(u'\\');
        if (lastBackslash + 1 == c.full.size()) {
            EXPECT_EQ(filePart, nullptr);
        } else {
            EXPECT_EQ(std::u16string(filePart), c.full.substr(lastBackslash + 1));
        }
    }
}

// What comes before "://" has to look like a scheme: "svn+ssh" is accepted with its plus sign,
// while "1ab" is not, as it begins with a digit.
TEST(PathText, IsUrl) {
    const struct {
        const char16_t* path;
        BOOL isUrl;
    } cases[] = {
        {u"svn://host/repo", TRUE},    {u"file:///home/x", TRUE},
        {u"http://host", TRUE},        {u"svn+ssh://host/r", TRUE},
        {u"/home/x", FALSE},           {u"C:\\x", FALSE},
        {u"\\\\server\\share", FALSE}, {u"relative", FALSE},
        {u"1ab://x", FALSE},           {u"", FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathIsURLW(c.path), c.isUrl)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
}

// A leading separator or a drive makes a path absolute, even "c:x", which has no separator after
// the drive. A URL has neither and so counts as relative, which means that callers have to test
// for URLs separately.
TEST(PathText, IsRelative) {
    const struct {
        const char16_t* path;
        BOOL isRelative;
    } cases[] = {
        {u"/home/x", FALSE},    {u"\\home\\x", FALSE}, {u"C:\\x", FALSE},     {u"c:x", FALSE},
        {u"\\\\server", FALSE}, {u"dir\\file", TRUE},  {u"svn://host", TRUE}, {u"", TRUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathIsRelativeW(c.path), c.isRelative)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
}

// Works on the text alone and never adds the current folder. Unlike GetFullPathNameW it can leave
// an empty result to the root, as "a\.." becomes "\", and ".." may remove even the share behind a
// server name.
TEST(PathText, Canonicalize) {
    const struct {
        std::u16string path;
        std::u16string canonical;
    } cases[] = {
        {u"C:\\name_1\\.\\name_2\\..\\name_3", u"C:\\name_1\\name_3"},
        {u"C:\\name_1\\..\\name_2\\.\\name_3", u"C:\\name_2\\name_3"},
        {u"C:\\..", u"C:\\"},
        {u"\\home\\u\\bin\\", u"\\home\\u\\bin\\"},
        {u"\\home\\u\\..\\..\\..\\x", u"\\x"},
        {u"\\\\server\\share\\..\\x", u"\\\\server\\x"},
        {u"a\\.\\b", u"a\\b"},
        {u"a\\..", u"\\"},
    };
    for (const auto& c : cases) {
        WCHAR buffer[MAX_PATH];
        ASSERT_TRUE(PathCanonicalizeW(buffer, c.path.c_str())) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(std::u16string(buffer), c.canonical);
    }
    WCHAR buffer[MAX_PATH];
    // One backslash and MAX_PATH - 2 letters make MAX_PATH - 1 characters, which with the
    // terminator just fill the buffer. One letter more has to be refused.
    const std::u16string fits = u"\\" + std::u16string(MAX_PATH - 2, u'a');
    EXPECT_TRUE(PathCanonicalizeW(buffer, fits.c_str()));
    EXPECT_EQ(std::u16string(buffer), fits);
    const std::u16string tooLong = u"\\" + std::u16string(MAX_PATH - 1, u'a');
    EXPECT_FALSE(PathCanonicalizeW(buffer, tooLong.c_str()));
}

TEST(ModuleFileName, RunningProgramAndTruncation) {
    // Given no buffer, realpath allocates the result with malloc, so it is released with free and
    // not with delete.
    std::unique_ptr<char, decltype(&std::free)> exe(realpath("/proc/self/exe", nullptr), &std::free);
    ASSERT_NE(exe, nullptr);
    const std::u16string expected = WindowsForm(exe.get());
    WCHAR buffer[1024];
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 1024), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    // The address of a function of this program names the same file.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&GetModuleFileNameW), buffer, 1024), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);

    // A buffer of exactly this size lacks room for the terminator. The text is then cut to one
    // character less and the buffer size is returned, the same number that a full success gives
    // with one more place; only the last error, or a result equal to the size passed in, tells
    // them apart.
    const DWORD exact = static_cast<DWORD>(expected.size());
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, exact), exact);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), expected.substr(0, exact - 1));
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, exact + 1), exact);
}

TEST(ModuleFileName, UnknownAddressFails) {
    WCHAR buffer[16];
    // Address 16 lies in the first page of memory, where no program or library is loaded, so there
    // is no file to name and the length is zero.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(std::uintptr_t{16}), buffer, 16), 0u);
}

}  // namespace
