/*
 * Checks the registry calls RegOpenKeyExW, RegQueryValueExW and RegCloseKey against a text export
 * kept in the file that TARNWICK_REGISTRY names. A test writes that file, opens a key under one of
 * the roots and compares the status, type and raw bytes that come back, mostly through one helper
 * that opens, queries and closes. The file is the one state the tests share, so each writes its
 * own content before its first read. The order of writing and opening matters: an open key goes on
 * answering from the content it was opened on, and only a later open sees a change.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using tarnwick::test::Utf16LeBytes;
using tarnwick::test::WriteFile;

// Ends in a blank line, so a section can be appended directly. It has to stay above kSample, which
// is built from it: constants in one file are initialised in the order they are defined.
const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// The variable has to be set before any test runs, as its value is used without a check for null.
void WriteRegistry(const std::string& content) { WriteFile(std::getenv("TARNWICK_REGISTRY"), content); }

// The outcome of one lookup. The type and data count only when the status is ERROR_SUCCESS.
struct Read {
    LSTATUS status;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Looks a value up in two queries, one for its size and one for its bytes. The first status that
// is not ERROR_SUCCESS is returned, so ERROR_FILE_NOT_FOUND may mean a missing key as well as a
// missing value.
Read ReadValue(HKEY root, const char16_t* key, const char16_t* name) {
    HKEY opened = nullptr;
    Read result{RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | READ_CONTROL, &opened), REG_NONE, {}};
    // No key was opened, so there is none to close on this path.
    if (result.status != ERROR_SUCCESS) {
        return result;
    }
    DWORD size = 0;
    // Without a buffer the query reports only the type and the size in bytes, 4 for a dword.
    result.status = RegQueryValueExW(opened, name, nullptr, &result.type, nullptr, &size);
    if (result.status == ERROR_SUCCESS) {
        result.data.resize(size);
        // Here size goes in as the room in the buffer, which the resize has just made equal to the
        // value's length.
        result.status = RegQueryValueExW(opened, name, nullptr, &result.type, result.data.data(), &size);
    }
    // Reached after a failed query too, so a missing value does not leave the key open.
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    return result;
}

// A text value as the registry stores it: little-endian UTF-16 with its terminator.
std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
    // The terminator is added as a character of the string, so it counts in the length and is
    // converted with the rest: %A% becomes the eight bytes 25 00 41 00 25 00 00 00, the same ones
    // kSample spells out for Expand.
    const std::string bytes = Utf16LeBytes(text + u'\0');
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// C++ escapes lie on top of the export's own: the Text line holds doubled backslashes and escaped
// quotes in the file, and stands for C:\wc "quoted". Long ends its first line in a backslash and
// goes on in the next. Gone is set and then removed by the minus sign. After follows the malformed
// lines, so finding it shows that they do not stop the reader.
const std::string kSample = kHeader +
                            "; settings written by hand\r\n"
                            "[HKEY_CURRENT_USER\\Software\\TortoiseSVN]\r\n"
                            "\"BlockStatus\"=dword:00000001\r\n"
                            "\"Text\"=\"C:\\\\wc \\\"quoted\\\"\"\r\n"
                            "\"Binary\"=hex:05,0a,ff\r\n"
                            "\"Big\"=hex(b):01,02,03,04,05,06,07,08\r\n"
                            "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                            "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                            "\"Long\"=hex:01,02,\\\r\n"
                            "  03,04\r\n"
                            "\"Empty\"=\"\"\r\n"
                            "@=\"unnamed\"\r\n"
                            "\"Broken\"=dword:xyz\r\n"
                            "garbage line\r\n"
                            "\"Gone\"=dword:00000002\r\n"
                            "\"Gone\"=-\r\n"
                            "\"After\"=dword:0000000a\r\n"
                            "\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\TortoiseSVN]\r\n"
                            "\"BlockStatus\"=dword:00000007\r\n";

TEST(Registry, ReadsEveryValueFormOfAnExport) {
    WriteRegistry(kSample);
    struct Case {
        HKEY root;
        const char16_t* key;
        const char16_t* name;
        Read expected;
    };
    // The lower-case row must find the same value as the first, as names match in any case.
    // BlockStatus is 1 under one root and 7 under the other, so mixing up the roots would show. A
    // dword comes back lowest byte first: 0000000a gives 10, 0, 0, 0. An empty name and a null one
    // both reach the value written with @. TortoiseSV is only the beginning of a key that exists
    // and must not match it.
    const Case cases[] = {
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"BlockStatus", {ERROR_SUCCESS, REG_DWORD, {1, 0, 0, 0}}},
        {HKEY_CURRENT_USER, u"software\\tortoisesvn", u"blockstatus", {ERROR_SUCCESS, REG_DWORD, {1, 0, 0, 0}}},
        {HKEY_LOCAL_MACHINE, u"Software\\TortoiseSVN", u"BlockStatus", {ERROR_SUCCESS, REG_DWORD, {7, 0, 0, 0}}},
        {HKEY_CURRENT_USER,
         u"Software\\TortoiseSVN",
         u"Text",
         {ERROR_SUCCESS, REG_SZ, Utf16Bytes(u"C:\\wc \"quoted\"")}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"Binary", {ERROR_SUCCESS, REG_BINARY, {5, 10, 255}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"Big", {ERROR_SUCCESS, REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"Expand", {ERROR_SUCCESS, REG_EXPAND_SZ, Utf16Bytes(u"%A%")}},
        {HKEY_CURRENT_USER,
         u"Software\\TortoiseSVN",
         u"Multi",
         {ERROR_SUCCESS, REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"Long", {ERROR_SUCCESS, REG_BINARY, {1, 2, 3, 4}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"Empty", {ERROR_SUCCESS, REG_SZ, {0, 0}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"", {ERROR_SUCCESS, REG_SZ, Utf16Bytes(u"unnamed")}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", nullptr, {ERROR_SUCCESS, REG_SZ, Utf16Bytes(u"unnamed")}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"After", {ERROR_SUCCESS, REG_DWORD, {10, 0, 0, 0}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"Broken", {ERROR_FILE_NOT_FOUND, REG_NONE, {}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"Gone", {ERROR_FILE_NOT_FOUND, REG_NONE, {}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"Missing", {ERROR_FILE_NOT_FOUND, REG_NONE, {}}},
        {HKEY_CURRENT_USER, u"Software\\Other", u"BlockStatus", {ERROR_FILE_NOT_FOUND, REG_NONE, {}}},
        {HKEY_CURRENT_USER, u"Software\\TortoiseSV", u"BlockStatus", {ERROR_FILE_NOT_FOUND, REG_NONE, {}}},
    };
    for (const auto& c : cases) {
        const Read got = ReadValue(c.root, c.key, c.name);
        // A string cannot be built from a null pointer, so the unnamed value asked for with null
        // gets a label of its own.
        const std::u16string name = c.name != nullptr ? c.name : u"(null)";
        // Cuts each UTF-16 unit down to one char, which loses nothing as long as the names in the
        // table are ASCII.
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(got.status, c.expected.status);
        if (c.expected.status == ERROR_SUCCESS) {
            EXPECT_EQ(got.type, c.expected.type);
            EXPECT_EQ(got.data, c.expected.data);
        }
    }
}

// The sample has no section for Software itself, only for a key below it. Software must still
// open, but it holds no values of its own.
TEST(Registry, KeysAboveAWrittenKeyExistAndRootsAlways) {
    WriteRegistry(kSample);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"BlockStatus", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    WriteRegistry("");
    // An empty key name opens the root itself, which exists even when the file is empty.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // The refusal concerns the handle, not a missing key, hence a status other than
    // ERROR_FILE_NOT_FOUND. Nothing is opened, so nothing is closed afterwards.
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(std::uintptr_t{0x80000003}), u"", 0, KEY_QUERY_VALUE, &key),
              ERROR_INVALID_HANDLE);
}

// Doubled and trailing backslashes are passed over, while a leading one is an error with its own
// status. In the source each backslash is written twice, so four of them are two in the name.
TEST(Registry, KeyNamesWithExtraSeparators) {
    WriteRegistry(kSample);
    const struct {
        const char16_t* key;
        LSTATUS status;
    } cases[] = {
        {u"Software\\TortoiseSVN\\", ERROR_SUCCESS},
        {u"Software\\\\TortoiseSVN", ERROR_SUCCESS},
        {u"Software\\TortoiseSVN\\\\", ERROR_SUCCESS},
        {u"\\Software\\TortoiseSVN", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases) {
        const Read read = ReadValue(HKEY_CURRENT_USER, c.key, u"BlockStatus");
        EXPECT_EQ(read.status, c.status) << tarnwick::test::Utf8(c.key);
        if (c.status == ERROR_SUCCESS) {
            EXPECT_EQ(read.type, REG_DWORD) << tarnwick::test::Utf8(c.key);
        }
    }
}

TEST(Registry, QueryReportsSizeTypeAndShortBuffers) {
    WriteRegistry(kSample);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\TortoiseSVN", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Big", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(size, 8u);
    BYTE buffer[4] = {9, 9, 9, 9};
    size = sizeof buffer;
    // Four bytes cannot hold the eight of Big. The call fails and sets size to the length needed,
    // not to the room it was given.
    EXPECT_EQ(RegQueryValueExW(key, u"Big", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    // The failed call left 8 in size. Without this reset the next call would be told of more room
    // than the buffer has.
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key, u"Binary", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    // Binary fills three bytes. The fourth still holds the 9 from the start, so neither this call
    // nor the one that failed wrote to it.
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 4), (std::vector<BYTE>{5, 10, 255, 9}));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The variable still holds the old handle value, but once closed it is refused by a second
    // close and by a query alike.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(key, u"Binary", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST(Registry, AnOpenKeyKeepsItsValuesAndTheNextOpenSeesTheChange) {
    WriteRegistry(kSample);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\TortoiseSVN", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    // Changes the value from 1 to 5 while the key is open. The lines after the header end in a
    // bare line feed, which the reader has to accept as well.
    WriteRegistry(kHeader + "[HKEY_CURRENT_USER\\Software\\TortoiseSVN]\n\"BlockStatus\"=dword:00000005\n");
    BYTE data[4];
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExW(key, u"BlockStatus", nullptr, nullptr, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(data[0], 1);
    RegCloseKey(key);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"BlockStatus").data,
              (std::vector<BYTE>{5, 0, 0, 0}));
}

TEST(Registry, ReadsRegeditsUtf16AndTheOlderHeader) {
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\T\u00f6rtoise]\r\n\"N\u00e4me\"=\"\u20ac\"\r\n";
    // FF FE is the byte order mark of little-endian UTF-16, which tells the reader how to decode
    // the rest.
    WriteRegistry("\xFF\xFE" + Utf16LeBytes(text));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\T\u00f6rtoise", u"N\u00e4me").data, Utf16Bytes(u"\u20ac"));
    // The same text in UTF-8 with its byte order mark, under the older header. A hex escape in C++
    // runs on as long as hex digits follow, so the mark's last byte ends properly only because R
    // is not one. The euro sign is E2 82 AC here and must come back as AC 20 and a terminator.
    WriteRegistry("\xEF\xBB\xBFREGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\T\xC3\xB6rtoise]\n\"a\"=\"\xE2\x82\xAC\"\n");
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\T\u00f6rtoise", u"a").data, Utf16Bytes(u"\u20ac"));
}

TEST(Registry, FilesThatAreNoExportReadAsEmpty) {
    struct stat info {};
    const std::string path = std::getenv("TARNWICK_REGISTRY");
    const std::string section = "[HKEY_CURRENT_USER\\K]\n\"v\"=dword:00000001\n";
    std::string binary;
    // As 7919 is odd, each run of 256 steps yields every byte value once, zero bytes and line ends
    // included. The largest product, 99999 * 7919, still fits a 32-bit int.
    for (int i = 0; i < 100000; ++i) {
        binary += static_cast<char>((i * 7919) % 256);
    }
    const std::string contents[] = {
        section,                                             // no header
        "Windows Registry Editor Version 4.00\n" + section,  // a header of no known version
        binary,
        kHeader + binary,
    };
    for (const auto& content : contents) {
        WriteRegistry(content);
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"K", u"v").status, ERROR_FILE_NOT_FOUND);
    }
    std::remove(path.c_str());
    // Makes sure the file is really gone: the next read is then one of a missing file, and mkfifo,
    // which fails on a path that exists, can succeed.
    ASSERT_NE(stat(path.c_str(), &info), 0);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"K", u"v").status, ERROR_FILE_NOT_FOUND);
    // A pipe in place of the file must not hang the reader.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Nobody has the pipe open for writing, so a plain blocking open for reading would wait here
    // forever.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"K", u"v").status, ERROR_FILE_NOT_FOUND);
    // The pipe has to go, or the next test would find it where its registry file belongs.
    std::remove(path.c_str());
}

// A comment line of 17 MiB stands between two values. The one before it is found and the one after
// it is not, so the cap lies before the second, and what was read up to there still counts.
TEST(Registry, AHugeFileIsReadOnlyUpToItsCap) {
    std::string content = kHeader + "[HKEY_CURRENT_USER\\K]\n\"early\"=dword:00000001\n";
    content.append(17u * 1024u * 1024u, ';');
    content += "\n\"late\"=dword:00000002\n";
    WriteRegistry(content);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"K", u"early").status, ERROR_SUCCESS);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"K", u"late").status, ERROR_FILE_NOT_FOUND);
}

TEST(Registry, InjectedFailuresComeBackAsStatus) {
    WriteRegistry(kSample);
    platform::testing::FaultScope faults;
    // Only one call is made to fail: the first lookup returns the injected status unchanged, and
    // the second, in the same scope, reads the value.
    faults.Fail(platform::testing::Api::RegOpenKeyExW, ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"BlockStatus").status, ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\TortoiseSVN", u"BlockStatus").status, ERROR_SUCCESS);
}

}  // namespace
