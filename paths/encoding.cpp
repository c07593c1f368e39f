#include "paths/encoding.h"

#include <memory>

#include "platform/windows.h"

namespace tarnwick {
namespace {

// Paths are short, so a fixed area on the stack serves almost every call;
// only longer texts pay for a heap block, released before returning.
template <class Char, std::size_t FixedUnits>
class Scratch {
public:
    explicit Scratch(std::size_t units) : m_units(units) {
        if (units > FixedUnits) {
            m_heap = std::make_unique_for_overwrite<Char[]>(units);
        }
    }
    Char* Data() { return m_heap ? m_heap.get() : m_fixed; }
    int Units() const { return static_cast<int>(m_units); }

private:
    std::size_t m_units;
    std::unique_ptr<Char[]> m_heap;
    Char m_fixed[FixedUnits];
};

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    // A view carries no terminator, so the conversion covers the text alone
    // and every unit it returns belongs to the result.
    if (text.empty()) {
        return {};
    }
    Scratch<char, 1024> scratch(4 * text.size() + 4);
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), scratch.Data(),
                                            scratch.Units(), nullptr, nullptr);
    return written > 0 ? std::string(scratch.Data(), static_cast<std::size_t>(written)) : std::string();
}

std::u16string Utf8ToUtf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    Scratch<char16_t, 1024> scratch(2 * (text.size() + 1));
    const int written =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), scratch.Data(), scratch.Units());
    return written > 0 ? std::u16string(scratch.Data(), static_cast<std::size_t>(written)) : std::u16string();
}

}  // namespace tarnwick
