/*
 * Reads typed settings from the registry and keeps them. Value() calls Refresh() while nothing has
 * been read yet; Refresh() opens the key, lets the type's QueryFromKey fetch the data, and settles
 * for the default if either step fails.
 */
#include "settings/registry_value.h"

#include <vector>

namespace tarnwick {
namespace {

// An open registry key, closed when the owner goes.
class OpenKey {
public:
    OpenKey(HKEY root, const char16_t* path) {
        if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | READ_CONTROL, &m_key) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~OpenKey() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

CRegStdBase::CRegStdBase(std::u16string_view fullKey, HKEY root)
    : CRegBaseCommon(root, std::u16string(fullKey), std::u16string(fullKey)) {
    // The last backslash divides key from value: "Software\TortoiseSVN\DebugOutputString" gives
    // the key "Software\TortoiseSVN" and the value "DebugOutputString".
    if (const auto split = fullKey.rfind(u'\\'); split != std::u16string_view::npos) {
        m_keyPath = fullKey.substr(0, split);
        m_valueName = fullKey.substr(split + 1);
    }
}

template <class T, class Base>
T CRegTypedBase<T, Base>::Value() {
    if (!this->m_hasBeenRead.load()) {
        Refresh();
    }
    return m_value;
}

template <class T, class Base>
void CRegTypedBase<T, Base>::Refresh() {
    T found = m_default;
    if (const OpenKey key(this->m_root, this->PlainText(this->m_keyPath)); key.Get() != nullptr) {
        T candidate = m_default;
        if (QueryFromKey(key.Get(), candidate)) {
            found = std::move(candidate);
        }
    }
    m_value = std::move(found);
    // Set even when the default was taken, so a missing value is not looked up again at each call.
    this->m_hasBeenRead.store(true);
}

// The member bodies are visible in this source file alone, so each type in use needs its
// instantiation here.
template class CRegTypedBase<DWORD, CRegStdBase>;
template class CRegTypedBase<std::u16string, CRegStdBase>;

bool CRegDWORDCommon::QueryFromKey(HKEY key, DWORD& target) const {
    // Filled with the incoming default first, so data shorter than four bytes replaces just the
    // low ones: default 0x01020304 and the single byte FF give 0x010203FF. Longer data makes the
    // query fail.
    BYTE bytes[sizeof(DWORD)];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<BYTE>(target >> (8 * i));
    }
    DWORD type = REG_NONE;
    DWORD size = sizeof bytes;
    if (RegQueryValueExW(key, PlainText(m_valueName), nullptr, &type, bytes, &size) != ERROR_SUCCESS) {
        return false;
    }
    target = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        target |= static_cast<DWORD>(bytes[i]) << (8 * i);
    }
    return true;
}

bool CRegStringCommon::QueryFromKey(HKEY key, std::u16string& target) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(key, PlainText(m_valueName), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<BYTE> data(static_cast<std::size_t>(size) + sizeof(char16_t), 0);
    // If the value grew since its size was asked, this call fails and the default stands.
    if (RegQueryValueExW(key, PlainText(m_valueName), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    std::u16string text;
    // Stops at the first zero unit and ignores an odd last byte: a size of 5 yields at most two
    // units.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == u'\0') {
            break;
        }
        text += unit;
    }
    target = std::move(text);
    return true;
}

}  // namespace tarnwick
