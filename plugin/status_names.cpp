#include "plugin/status_names.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/profile.h"
#include "platform/windows.h"

namespace tarnwick {
namespace {

constexpr const char* kSection = "Tarnwick";
constexpr const char* kUnknown = "Unknown";
// A word is at most 31 characters of the file's 8-bit text, which is UTF-8
// here, so a character takes up to four bytes.
constexpr std::size_t kNameCharacters = 31;
constexpr DWORD kNameBufferBytes = kNameCharacters * 4 + 1;

struct StatusNameDefault {
    std::uint8_t code;
    const char* key;
    const char* word;
};

constexpr std::array<StatusNameDefault, 14> kDefaults{{
    {1, "svn_wc_status_none", "None"},
    {2, "svn_wc_status_unversioned", "Unversioned"},
    {3, "svn_wc_status_normal", "Normal"},
    {4, "svn_wc_status_added", "Added"},
    {5, "svn_wc_status_missing", "Missing"},
    {6, "svn_wc_status_deleted", "Deleted"},
    {7, "svn_wc_status_replaced", "Replaced"},
    {8, "svn_wc_status_modified", "Modified"},
    {9, "svn_wc_status_merged", "Merged"},
    {10, "svn_wc_status_conflicted", "Conflicted"},
    {11, "svn_wc_status_ignored", "Ignored"},
    {12, "svn_wc_status_obstructed", "Obstructed"},
    {13, "svn_wc_status_external", "External"},
    {14, "svn_wc_status_incomplete", "Incomplete"},
}};

// The bytes a UTF-8 sequence that starts with `lead` takes; 1 for a byte
// that starts none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
}

// The bytes of the first `characters` characters of `text`, so a cut never
// splits a character. A byte that starts no well-formed sequence counts as a
// character of its own and is kept as it is.
std::size_t CharacterPrefixBytes(const char* text, std::size_t characters) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = 0;
    for (std::size_t counted = 0; counted < characters && bytes[at] != 0; ++counted) {
        const std::size_t length = SequenceLength(bytes[at]);
        std::size_t complete = 1;
        while (complete < length && (bytes[at + complete] & 0xC0) == 0x80) {
            ++complete;
        }
        at += complete == length ? length : 1;
    }
    return at;
}

// Written at start-up and shut-down only; value requests just read it.
class StatusNameTable {
public:
    void Load(const char* settingsFile) {
        m_names.clear();
        std::vector<platform::ProfileKey> missing;
        for (const auto& row : kDefaults) {
            auto buffer = std::make_unique<char[]>(kNameBufferBytes);
            if (GetPrivateProfileStringA(kSection, row.key, "", buffer.get(), kNameBufferBytes, settingsFile) == 0) {
                std::strncpy(buffer.get(), row.word, kNameBufferBytes - 1);
                missing.push_back({row.key, row.word});
            }
            buffer[CharacterPrefixBytes(buffer.get(), kNameCharacters)] = '\0';
            m_names.emplace(row.code, std::move(buffer));
        }
        // All at once: the file is shared with the host and other plugins,
        // and each replacement is a moment where their writes could clash.
        if (!missing.empty()) {
            platform::WritePrivateProfileKeys(kSection, missing, settingsFile);
        }
    }

    const char* Name(std::uint8_t code) const {
        const auto found = m_names.find(code);
        return found == m_names.end() ? kUnknown : found->second.get();
    }

    void Release() { m_names.clear(); }

private:
    std::map<std::uint8_t, std::unique_ptr<char[]>> m_names;
};

StatusNameTable g_statusNames;

}  // namespace

void LoadStatusNames(const char* settingsFile) { g_statusNames.Load(settingsFile); }

const char* StatusName(std::uint8_t code) { return g_statusNames.Name(code); }

void ReleaseStatusNames() { g_statusNames.Release(); }

}  // namespace tarnwick
