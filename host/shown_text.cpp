/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds both the validity check and the
 * escaped form on that decoder. ShownText sends each piece one of four ways: bytes that do not
 * decode, ASCII, hidden characters, and everything else, which is copied unchanged.
 */
#include "host/shown_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tarnwick::host {
namespace {

// Both ends belong to the range.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// Unicode's controls beyond ASCII (Cc), its format characters (Cf, among
// them the marks that reverse the order of what follows) and its line and
// paragraph separators (Zl, Zp): a terminal shows none of them as a mark of
// its own, and some it obeys.
constexpr std::array kHiddenCharacters{
    CodeRange{0x80, 0x9F},       CodeRange{0xAD, 0xAD},       CodeRange{0x600, 0x605},     CodeRange{0x61C, 0x61C},
    CodeRange{0x6DD, 0x6DD},     CodeRange{0x70F, 0x70F},     CodeRange{0x890, 0x891},     CodeRange{0x8E2, 0x8E2},
    CodeRange{0x180E, 0x180E},   CodeRange{0x200B, 0x200F},   CodeRange{0x2028, 0x202E},   CodeRange{0x2060, 0x2064},
    CodeRange{0x2066, 0x206F},   CodeRange{0xFEFF, 0xFEFF},   CodeRange{0xFFF9, 0xFFFB},   CodeRange{0x110BD, 0x110BD},
    CodeRange{0x110CD, 0x110CD}, CodeRange{0x13430, 0x13438}, CodeRange{0x1BCA0, 0x1BCA3}, CodeRange{0x1D173, 0x1D17A},
    CodeRange{0xE0001, 0xE0001}, CodeRange{0xE0020, 0xE007F},
};

bool IsHidden(char32_t code) {
    return std::any_of(kHiddenCharacters.begin(), kHiddenCharacters.end(),
                       [code](const CodeRange& range) { return code >= range.first && code <= range.last; });
}

void AppendByteEscape(std::string& out, unsigned char byte) {
    // Four characters and the terminator.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    out += escape;
}

void AppendCodeEscape(std::string& out, char32_t code) {
    char escape[12];
    std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(code));
    out += escape;
}

void AppendAscii(std::string& out, char c) {
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            AppendByteEscape(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
}

}  // namespace

// The caller must pass a position inside the text, as the lead byte is read without a check.
std::optional<Utf8Sequence> DecodeUtf8At(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return Utf8Sequence{lead, 1};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
    // them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        code = (code << 6) | (next & 0x3Fu);
    }
    // Indexed by sequence length, to refuse code points that fit a shorter form: E0 9F BF decodes
    // to 0x7FF, below the 0x800 that three bytes require.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return Utf8Sequence{code, length};
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto sequence = DecodeUtf8At(text, at);
        if (!sequence) {
            return false;
        }
        at += sequence->length;
    }
    return true;
}

std::string ShownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto sequence = DecodeUtf8At(text, at);
        if (!sequence) {
            // Only one byte is consumed before decoding is tried again, so a broken sequence
            // cannot swallow the valid text after it: E2 82 followed by "A" shows as "\xE2\x82A".
            AppendByteEscape(shown, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (sequence->length == 1) {
            AppendAscii(shown, text[at]);
        } else if (IsHidden(sequence->code)) {
            AppendCodeEscape(shown, sequence->code);
        } else {
            shown.append(text, at, sequence->length);
        }
        at += sequence->length;
    }
    return shown;
}

}  // namespace tarnwick::host
