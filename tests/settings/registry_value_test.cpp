/*
 * Checks how single registry values are read as numbers and as texts. A test writes the registry
 * file, makes a value object from a full key and a default, and looks at what Value() returns. The
 * object reads at the first Value() and keeps the result until Refresh(), so many tests rewrite
 * the file between these calls to see which state is used. Other tests cover data of unfitting
 * type or size, failing API calls, and assignment.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"
#include "settings/registry_value.h"
#include "tests/settings/registry_test_file.h"
#include "tests/support/text.h"

namespace {

using tarnwick::CRegDWORDCommon;
using tarnwick::CRegStringCommon;
using tarnwick::test::Utf8;
using tarnwick::test::WriteRegistry;
using tarnwick::test::WriteTortoiseSettings;

TEST(RegistryValue, TheFullKeySplitsAtItsLastBackslash) {
    // Each stored number is different, and 99 is the default, so a lookup in the wrong key, root
    // or value name shows in the result.
    WriteRegistry(
        "[HKEY_CURRENT_USER\\Software\\TortoiseSVN]\n\"DebugOutputString\"=dword:00000003\n@=dword:00000004\n"
        "[HKEY_CURRENT_USER\\Flat]\n\"Flat\"=dword:00000005\n"
        "[HKEY_LOCAL_MACHINE\\Software\\TortoiseSVN]\n\"DebugOutputString\"=dword:00000006\n");
    struct Case {
        const char16_t* fullKey;
        HKEY root;
        DWORD expected;
    };
    const Case cases[] = {
        {u"Software\\TortoiseSVN\\DebugOutputString", HKEY_CURRENT_USER, 3},
        {u"Software\\TortoiseSVN\\", HKEY_CURRENT_USER, 4},  // the key's unnamed value
        {u"Flat", HKEY_CURRENT_USER, 5},                     // key path and value name alike
        {u"Software\\TortoiseSVN\\DebugOutputString", HKEY_LOCAL_MACHINE, 6},
        {u"Software\\Missing\\DebugOutputString", HKEY_CURRENT_USER, 99},
    };
    for (const auto& c : cases) {
        CRegDWORDCommon value(c.fullKey, 99, c.root);
        EXPECT_EQ(value.Value(), c.expected) << Utf8(c.fullKey);
    }
}

TEST(RegistryValue, ANumberIsReadOnceAndAgainOnlyOnRefresh) {
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000001\n");
    CRegDWORDCommon value(u"Software\\TortoiseSVN\\BlockStatus", 0);
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000002\n");  // nothing is read at construction
    EXPECT_EQ(value.Value(), 2u);
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000003\n");
    EXPECT_EQ(value.Value(), 2u);
    value.Refresh();
    EXPECT_EQ(value.Value(), 3u);
    WriteTortoiseSettings("");
    // Refresh does not fall back on the 3 read before: once the value is gone, the default counts
    // again.
    value.Refresh();
    EXPECT_EQ(value.Value(), 0u);  // deleted: back to the default
}

TEST(RegistryValue, AMissingKeyGivesTheDefaultWithoutReadingAgain) {
    WriteRegistry("");
    CRegDWORDCommon value(u"Software\\TortoiseSVN\\BlockStatus", 7);
    EXPECT_EQ(value.Value(), 7u);
    // Finding nothing counts as having read, so a value that appears later is not seen without
    // Refresh().
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000001\n");
    EXPECT_EQ(value.Value(), 7u);
}

TEST(RegistryValue, AFailingReadGivesTheDefault) {
    // The stored 1 and "set" differ from the defaults 7 and "default", so a read that got through
    // despite the fault would be noticed.
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000001\n\"Text\"=\"set\"\n");
    using platform::testing::Api;
    // Opening the key and querying the value are separate steps, and a failure of either has to
    // end in the default.
    for (const Api call : {Api::RegOpenKeyExW, Api::RegQueryValueExW}) {
        platform::testing::FaultScope faults;
        faults.Fail(call, ERROR_ACCESS_DENIED);
        CRegDWORDCommon number(u"Software\\TortoiseSVN\\BlockStatus", 7);
        EXPECT_EQ(number.Value(), 7u) << static_cast<int>(call);
        faults.Fail(call, ERROR_ACCESS_DENIED);
        CRegStringCommon text(u"Software\\TortoiseSVN\\Text", u"default");
        EXPECT_EQ(text.Value(), u"default") << static_cast<int>(call);
    }
}

TEST(RegistryValue, ANumberTakesTheBytesOfAnyValueOfAtMostFourBytes) {
    WriteTortoiseSettings(
        "\"Dword\"=dword:12345678\n"
        "\"TextOne\"=\"1\"\n"
        "\"TextZero\"=\"0\"\n"
        "\"OneByte\"=hex:05\n"
        "\"TwoBytes\"=hex:01,02\n"
        "\"Empty\"=hex:\n"
        "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
        "\"LongText\"=\"12\"\n");
    struct Case {
        const char16_t* name;
        DWORD defaultValue;
        DWORD expected;
    };
    // The data is laid over the bytes of the default, lowest first, and bytes it does not reach
    // keep the default's. For TwoBytes the default is DD CC BB AA in memory; 01 02 replaces the
    // first two, which gives 0xAABB0201. Data of more than four bytes is not used in part: the
    // whole default stays.
    const Case cases[] = {
        {u"Dword", 0, 0x12345678},
        {u"TextOne", 0, 49},     // 31 00 00 00
        {u"TextZero", 0, 48},    // not 0: a text 0 switches things on
        {u"OneByte", 256, 261},  // 05 over the default's 00 01 00 00
        {u"TwoBytes", 0xAABBCCDD, 0xAABB0201},
        {u"Empty", 0xAABBCCDD, 0xAABBCCDD},
        {u"Qword", 9, 9},     // eight bytes do not fit
        {u"LongText", 9, 9},  // six bytes do not fit
    };
    for (const auto& c : cases) {
        CRegDWORDCommon value(u"Software\\TortoiseSVN\\" + std::u16string(c.name), c.defaultValue);
        EXPECT_EQ(value.Value(), c.expected) << Utf8(c.name);
    }
}

TEST(RegistryValue, ATextIsTheDataUpToItsFirstNul) {
    WriteTortoiseSettings(
        "\"Plain\"=\"C:\\\\Program Files\\\\T\xC3\xB6rtoise\"\n"
        "\"Empty\"=\"\"\n"
        "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
        "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
        "\"Number\"=dword:00410042\n"
        "\"Odd\"=hex:41,00,42\n"
        "\"NoNul\"=hex:41,00,42,00\n"
        "\"Nothing\"=hex:\n");
    struct Case {
        const char16_t* name;
        std::u16string expected;
    };
    // The stored type does not matter, only the bytes do: the number 0x00410042 lies in memory as
    // 42 00 41 00 and reads "BA". Odd has one byte too many for whole units, and that byte is
    // dropped. NoNul ends with its data. A value with no data gives an empty text, unlike a
    // number, which would keep its default; here the default is left to the missing value.
    const Case cases[] = {
        {u"Plain", u"C:\\Program Files\\T\u00f6rtoise"},
        {u"Empty", u""},  // an empty text replaces a non-empty default
        {u"Expand", u"%A%"},
        {u"Multi", u"a"},
        {u"Number", u"BA"},
        {u"Odd", u"A"},
        {u"NoNul", u"AB"},
        {u"Nothing", u""},
        {u"Missing", u"default"},
    };
    for (const auto& c : cases) {
        CRegStringCommon value(u"Software\\TortoiseSVN\\" + std::u16string(c.name), u"default");
        EXPECT_EQ(value.Value(), c.expected) << Utf8(c.name);
    }
}

TEST(RegistryValue, AssignmentTakesOverEverythingIncludingTheReadState) {
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000001\n");
    CRegDWORDCommon placeholder;
    placeholder = CRegDWORDCommon(u"Software\\TortoiseSVN\\BlockStatus", 5);
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000002\n");
    // The source was assigned before any read, so the target reads now and finds the 2 written
    // after the assignment.
    EXPECT_EQ(placeholder.Value(), 2u);  // not read before first use

    CRegDWORDCommon copy;
    copy = placeholder;  // read, with value 2
    WriteTortoiseSettings("");
    // The registry is empty by now, so the 2 can only have come along with the copy.
    EXPECT_EQ(copy.Value(), 2u);
    copy.Refresh();
    EXPECT_EQ(copy.Value(), 5u);  // the default came along

    CRegStringCommon text;
    // This use comes before the assignment, so "fallback" below also shows that the old read state
    // does not outlive it.
    EXPECT_EQ(text.Value(), u"");
    text = CRegStringCommon(u"Software\\TortoiseSVN\\Text", u"fallback");
    EXPECT_EQ(text.Value(), u"fallback");
}

}  // namespace
