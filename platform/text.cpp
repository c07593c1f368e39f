// Code-page conversion. The ANSI code page is UTF-8 on Linux, so both code
// pages take the same road; malformed input is replaced by U+FFFD unless the
// caller asks for an error, as Windows does.
#include <string>

#include "faults.h"
#include "platform/utf.h"

namespace {

// Comes out as one UTF-16 unit, or as the three bytes EF BF BD in UTF-8.
constexpr char32_t kReplacement = 0xFFFD;

bool KnownCodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP; }

// Decodes one UTF-8 sequence at `p` (before `end`); advances `p`.
// Returns false for a malformed sequence (which then consumes one byte).
bool DecodeUtf8(const unsigned char*& p, const unsigned char* end, char32_t& out) {
    // The caller guarantees p < end. p moves past the lead byte at once, so a failure below
    // consumes just that byte and the bytes after it are decoded afresh.
    const unsigned char lead = *p++;
    if (lead < 0x80) {
        out = lead;
        return true;
    }
    int extra;
    char32_t value;
    char32_t minimum;
    // The lead byte gives the number of continuation bytes and the top bits of the value. minimum
    // is the smallest value that needs this length, kept for the overlong check below.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte without a lead (80 to BF) or a byte from F8 up cannot start a
        // sequence.
        return false;
    }
    // Reads ahead on a copy, so p stays put until the whole sequence has proved valid.
    const unsigned char* q = p;
    for (int i = 0; i < extra; ++i, ++q) {
        // The end is tested before the byte is read, so a sequence cut off by the end of the input
        // is malformed and nothing beyond it is touched.
        if (q == end || (*q & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds six bits. E2 82 AC starts as 2, becomes 0x82 and ends as
        // 0x20AC, the euro sign.
        value = (value << 6) | (*q & 0x3F);
    }
    // Refuses overlong forms such as C0 80 for zero, values beyond Unicode's last code point, and
    // surrogates, which belong to UTF-16 alone.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    p = q;
    out = value;
    return true;
}

// Expects a code point up to 0x10FFFF that is no surrogate; the caller has already joined pairs
// and replaced lone halves.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Splits the 20 bits left after the subtraction into two halves. For 0x1F600 that is
        // 0xF600, whose top ten bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Copies a finished conversion into the caller's buffer by the Windows rules.
template <class Char>
int Deliver(const std::basic_string<Char>& converted, Char* target, int targetSize) {
    const int needed = static_cast<int>(converted.size());
    // A target size of 0 asks only for the length needed, and no buffer is touched.
    if (targetSize == 0) {
        return needed;
    }
    // Nothing is written when the result does not fit, not even a part of it.
    if (needed > targetSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Adds no terminator. The result ends in one only if the source range included it.
    converted.copy(target, converted.size());
    return needed;
}

// The conversions themselves, for the layer's own texts too: a fault a test
// meant for the Windows functions does not reach every other function that
// converts a name.
int ConvertToUtf16(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR target, int targetUnits) {
    // A length of -1 means that the source is terminated; other negative lengths and 0 are
    // refused. A null target is allowed only for a length query.
    if (!KnownCodePage(codePage) || source == nullptr || sourceBytes == 0 || sourceBytes < -1 || targetUnits < 0 ||
        (target == nullptr && targetUnits != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // The terminator is converted and counted with the rest for -1: "abc" gives 4, but 3 when its
    // length is passed as 3.
    const std::size_t length = sourceBytes == -1 ? std::char_traits<char>::length(source) + 1
                                                 : static_cast<std::size_t>(sourceBytes);
    auto p = reinterpret_cast<const unsigned char*>(source);
    const auto end = p + length;
    std::u16string converted;
    // Enough for any input, since no sequence yields more units than it has bytes: four bytes give
    // two units, and a malformed byte gives one.
    converted.reserve(length);
    while (p < end) {
        char32_t c;
        // Each failure consumes one byte, so a cut-off E2 82 at the end becomes two replacement
        // characters.
        if (!DecodeUtf8(p, end, c)) {
            if (flags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            c = kReplacement;
        }
        AppendUtf16(converted, c);
    }
    return Deliver(converted, target, targetUnits);
}

int ConvertToUtf8(UINT codePage, DWORD flags, LPCWSTR source, int sourceUnits, LPSTR target, int targetBytes,
                  LPCSTR defaultChar, BOOL* usedDefaultChar) {
    // UTF-8 has no default character, as on Windows.
    if (!KnownCodePage(codePage) || source == nullptr || sourceUnits == 0 || sourceUnits < -1 || targetBytes < 0 ||
        (target == nullptr && targetBytes != 0) || defaultChar != nullptr || usedDefaultChar != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const std::size_t length = sourceUnits == -1 ? std::char_traits<char16_t>::length(source) + 1
                                                 : static_cast<std::size_t>(sourceUnits);
    std::string converted;
    // Three bytes per unit is the most that can come out, as a surrogate pair spends two units on
    // four bytes.
    converted.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = source[i];
        // The bound is checked before the next unit is read, so a high surrogate in last place
        // counts as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            // Undoes the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (flags & WC_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            c = kReplacement;
        }
        AppendUtf8(converted, c);
    }
    return Deliver(converted, target, targetBytes);
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR target, int targetUnits) {
    // The fault is tested only in the public function; Utf8 and Utf16 below call the conversion
    // directly and so pass it by.
    if (platform::InjectedFailure(platform::Api::MultiByteToWideChar)) {
        return 0;
    }
    return ConvertToUtf16(codePage, flags, source, sourceBytes, target, targetUnits);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceUnits, LPSTR target, int targetBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (platform::InjectedFailure(platform::Api::WideCharToMultiByte)) {
        return 0;
    }
    return ConvertToUtf8(codePage, flags, source, sourceUnits, target, targetBytes, defaultChar, usedDefaultChar);
}

namespace platform {

std::string Utf8(std::u16string_view text) {
    // The conversion refuses a length of 0 as an invalid parameter, so empty text is answered
    // here.
    if (text.empty()) {
        return {};
    }
    const int units = static_cast<int>(text.size());
    // The first pass measures and the second fills. The explicit length keeps embedded nulls and
    // adds no terminator, and flags of 0 replace malformed input instead of failing.
    const int needed = ConvertToUtf8(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        ConvertToUtf8(CP_UTF8, 0, text.data(), units, out.data(), needed, nullptr, nullptr);
    }
    return out;
}

std::u16string Utf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int bytes = static_cast<int>(text.size());
    // Measures and then fills, as Utf8 does in the other direction.
    const int needed = ConvertToUtf16(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(needed > 0 ? needed : 0), u'\0');
    if (needed > 0) {
        ConvertToUtf16(CP_UTF8, 0, text.data(), bytes, out.data(), needed);
    }
    return out;
}

// Narrow text already counts as UTF-8 here, so it is copied unchanged, malformed bytes included.
std::string NarrowSystemText(std::string_view text) { return std::string(text); }

}  // namespace platform
