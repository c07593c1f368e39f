// Registry value wrappers: one named registry value tied to a typed variable
// with a default. Nothing is read at construction; the first Value() reads,
// later calls serve the cached value until the holder calls Refresh(). A
// value that is missing or cannot be read silently becomes the default.
#pragma once

#include <atomic>
#include <string>
#include <type_traits>

#include "platform/windows.h"

namespace tarnwick {

template <class Text>
class CRegBaseCommon {
protected:
    CRegBaseCommon() = default;
    CRegBaseCommon(HKEY root, Text keyPath, Text valueName)
        : m_root(root), m_valueName(std::move(valueName)), m_keyPath(std::move(keyPath)) {}
    CRegBaseCommon(const CRegBaseCommon& other) { *this = other; }
    CRegBaseCommon& operator=(const CRegBaseCommon& other) {
        m_root = other.m_root;
        m_valueName = other.m_valueName;
        m_keyPath = other.m_keyPath;
        m_hasBeenRead.store(other.m_hasBeenRead.load());
        return *this;
    }
    ~CRegBaseCommon() = default;

    // The NUL-terminated UTF-16 form of a name, for the registry functions.
    virtual const char16_t* PlainText(const Text& text) const = 0;

    HKEY m_root = HKEY_CURRENT_USER;
    Text m_valueName;
    Text m_keyPath;
    std::atomic<bool> m_hasBeenRead{false};
};

class CRegStdBase : public CRegBaseCommon<std::u16string> {
protected:
    CRegStdBase() = default;
    // `fullKey` is "key path\value name"; without a backslash the whole text
    // serves as both.
    CRegStdBase(std::u16string_view fullKey, HKEY root);
    CRegStdBase(const CRegStdBase&) = default;
    CRegStdBase& operator=(const CRegStdBase&) = default;
    ~CRegStdBase() = default;

    const char16_t* PlainText(const std::u16string& text) const override { return text.c_str(); }
};

template <class T, class Base>
class CRegTypedBase : public Base {
public:
    T Value();
    // Reads the registry now; the outcome is the stored value or the default.
    void Refresh();

protected:
    CRegTypedBase() : m_value(T()), m_default(T()) {}
    CRegTypedBase(std::u16string_view fullKey, const T& defaultValue, HKEY root)
        : Base(fullKey, root), m_value(defaultValue), m_default(defaultValue) {}
    CRegTypedBase(const CRegTypedBase& other) : Base(other), m_value(T(other.m_value)), m_default(other.m_default) {}
    CRegTypedBase& operator=(const CRegTypedBase& other) {
        Base::operator=(other);
        m_value = T(other.m_value);
        m_default = other.m_default;
        return *this;
    }
    ~CRegTypedBase() = default;

    // Reads the value from an open key into `target`, which holds the
    // default on entry; true on success.
    virtual bool QueryFromKey(HKEY key, T& target) const = 0;

private:
    // Numbers are shared between threads without a lock; texts are not.
    std::conditional_t<std::is_arithmetic_v<T>, std::atomic<T>, T> m_value;
    T m_default;
};

class CRegDWORDCommon : public CRegTypedBase<DWORD, CRegStdBase> {
public:
    CRegDWORDCommon() = default;
    explicit CRegDWORDCommon(std::u16string_view fullKey, DWORD defaultValue = 0, HKEY root = HKEY_CURRENT_USER)
        : CRegTypedBase(fullKey, defaultValue, root) {}

protected:
    // Any value of at most 4 bytes counts, whatever its type, as the
    // little-endian number; a shorter one keeps the default's high bytes.
    bool QueryFromKey(HKEY key, DWORD& target) const override;
};

class CRegStringCommon : public CRegTypedBase<std::u16string, CRegStdBase> {
public:
    CRegStringCommon() = default;
    explicit CRegStringCommon(std::u16string_view fullKey, std::u16string defaultValue = {},
                              HKEY root = HKEY_CURRENT_USER)
        : CRegTypedBase(fullKey, defaultValue, root) {}

protected:
    // The data as UTF-16 up to its first NUL, whatever its type.
    bool QueryFromKey(HKEY key, std::u16string& target) const override;
};

extern template class CRegTypedBase<DWORD, CRegStdBase>;
extern template class CRegTypedBase<std::u16string, CRegStdBase>;

}  // namespace tarnwick
