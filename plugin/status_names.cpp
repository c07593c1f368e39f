#include "plugin/status_names.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "platform/windows.h"

namespace tarnwick {
namespace {

constexpr const char* kSection = "Tarnwick";
constexpr const char* kUnknown = "Unknown";
constexpr DWORD kNameBufferBytes = 32;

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

// Written at start-up and shut-down only; value requests just read it.
class StatusNameTable {
public:
    void Load(const char* settingsFile) {
        m_names.clear();
        for (const auto& row : kDefaults) {
            auto buffer = std::make_unique<char[]>(kNameBufferBytes);
            if (GetPrivateProfileStringA(kSection, row.key, "", buffer.get(), kNameBufferBytes, settingsFile) == 0) {
                std::strncpy(buffer.get(), row.word, kNameBufferBytes - 1);
                WritePrivateProfileStringA(kSection, row.key, row.word, settingsFile);
            }
            m_names.emplace(row.code, std::move(buffer));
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
