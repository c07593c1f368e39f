// The registry file, as the plugin reads TortoiseSVN's settings from it and
// as "tarnwick doctor" checks it: the input is the file. Whatever it holds,
// a value's size, type and bytes agree however they are asked for, the
// plugin's wrappers make of them what they promise, names compare without
// regard to case, a key with a key below it exists, and a line said to be
// wrong is one of the file's.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry_file.h"
#include "platform/windows.h"
#include "settings/registry_value.h"
#include "tests/fuzz/fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

constexpr const char16_t* kTortoiseKey = u"Software\\TortoiseSVN";
// The values the plugin reads, and the default value; and each name spelt
// otherwise.
constexpr const char16_t* kReadNames[] = {u"DebugOutputString", u"BlockStatus", u""};
constexpr const char16_t* kOtherSpellings[] = {u"dEBUGoUTPUTsTRING", u"BLOCKSTATUS", u""};

struct Value {
    LSTATUS status;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    friend bool operator==(const Value&, const Value&) = default;
};

// A value read as the plugin reads one: its size first, then its bytes;
// and checked against a read into room one byte short.
Value Read(HKEY key, const char16_t* name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    const LSTATUS sized = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (sized != ERROR_SUCCESS) {
        FUZZ_CHECK(sized == ERROR_FILE_NOT_FOUND);
        return {sized, REG_NONE, {}};
    }
    Value value{sized, type, std::vector<BYTE>(size)};
    DWORD room = size;
    DWORD readType = REG_NONE;
    FUZZ_CHECK(RegQueryValueExW(key, name, nullptr, &readType, value.data.data(), &room) == ERROR_SUCCESS);
    FUZZ_CHECK(room == size && readType == type);
    if (size > 0) {
        // Room for all but one byte: a buffer of no bytes would be a size query.
        std::vector<BYTE> shortRoom(size);
        room = size - 1;
        FUZZ_CHECK(RegQueryValueExW(key, name, nullptr, nullptr, shortRoom.data(), &room) == ERROR_MORE_DATA);
        FUZZ_CHECK(room == size);
    }
    return value;
}

// The plugin reads a value through its wrappers, which take any value of at
// most four bytes as a number over the default's high bytes, and any value
// as text up to its first NUL, whatever its type.
void CheckWrappers(const char16_t* name, const Value& value) {
    constexpr DWORD kDefaultNumber = 0xA5A5A5A5;
    const std::u16string path = std::u16string(kTortoiseKey) + u"\\" + name;
    DWORD number = kDefaultNumber;
    if (value.status == ERROR_SUCCESS && value.data.size() <= sizeof number) {
        for (std::size_t i = 0; i < value.data.size(); ++i) {
            number = (number & ~(DWORD{0xFF} << (8 * i))) | DWORD{value.data[i]} << (8 * i);
        }
    }
    FUZZ_CHECK(CRegDWORDCommon(path, kDefaultNumber).Value() == number);
    std::u16string text = u"default";
    if (value.status == ERROR_SUCCESS) {
        text = Utf16Units(value.data);
        text.resize(std::min(text.size(), text.find(u'\0')));
    }
    FUZZ_CHECK(CRegStringCommon(path, u"default").Value() == text);
}

struct Key {
    LSTATUS opened;
    std::vector<Value> values;

    friend bool operator==(const Key&, const Key&) = default;
};

// The key's values that the plugin reads, each asked for by two spellings
// of its name.
Key ReadKey(const char16_t* path) {
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key);
    if (opened != ERROR_SUCCESS) {
        FUZZ_CHECK(opened == ERROR_FILE_NOT_FOUND && key == nullptr);
        return {opened, {}};
    }
    std::vector<Value> values;
    for (std::size_t i = 0; i < std::size(kReadNames); ++i) {
        values.push_back(Read(key, kReadNames[i]));
        FUZZ_CHECK(Read(key, kOtherSpellings[i]) == values.back());
    }
    FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS);
    return {opened, values};
}

class RegistryFile {
public:
    RegistryFile() : m_path(m_folder / "registry.reg") { setenv("TARNWICK_REGISTRY", m_path.c_str(), 1); }

    void Check(Bytes input) {
        WriteFileOrAbort(m_path, input);
        const Key tortoise = ReadKey(kTortoiseKey);
        for (std::size_t i = 0; i < std::size(kReadNames); ++i) {
            CheckWrappers(kReadNames[i],
                          tortoise.opened == ERROR_SUCCESS ? tortoise.values[i] : Value{tortoise.opened, REG_NONE, {}});
        }
        // The same key however its name is spelt.
        FUZZ_CHECK(ReadKey(u"SOFTWARE\\\\tortoisesvn\\") == tortoise);
        if (tortoise.opened == ERROR_SUCCESS) {
            FUZZ_CHECK(ReadKey(u"Software").opened == ERROR_SUCCESS);
        }
        if (const auto error = platform::FirstRegistryFileError()) {
            const auto lineBreaks = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
            FUZZ_CHECK(error->line >= 1 && error->line <= lineBreaks + 1 && !error->reason.empty());
        }
    }

private:
    ScratchFolder m_folder;
    std::string m_path;
};

RegistryFile& TheFile() {
    static RegistryFile file;
    return file;
}

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnwick::fuzz::TheFile().Check({data, size});
    return 0;
}
