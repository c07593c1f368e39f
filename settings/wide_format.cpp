/*
 * Formats printf-style text into a fixed UTF-16 buffer. FormatWide copies plain units and hands
 * each directive to Convert, which parses it into a Directive, fetches the matching argument and
 * passes it to PutNumber or PutPadded. The output goes through one Sink, which drops what does not
 * fit, so the writers need no bounds checks. The argument list is passed by reference throughout,
 * because each fetch must advance the same list in the order of the format.
 */
#include "settings/wide_format.h"

#include <cstdint>
#include <type_traits>

namespace tarnwick {
namespace {

// The output buffer; everything past its room is dropped.
class Sink {
public:
    // One unit stays reserved for the NUL that Finish writes. A capacity of 0 would wrap to a huge
    // room, hence the caller's duty to pass at least 1.
    Sink(char16_t* buffer, std::size_t capacity) : m_buffer(buffer), m_room(capacity - 1) {}
    void Put(char16_t unit) {
        if (m_length < m_room) {
            m_buffer[m_length++] = unit;
        }
    }
    void Repeat(char16_t unit, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Put(unit);
        }
    }
    // The result counts the units kept, not the length the full text would have needed as snprintf
    // does, so a cut cannot be told from an exact fit.
    std::size_t Finish() {
        m_buffer[m_length] = u'\0';
        return m_length;
    }

private:
    char16_t* m_buffer;
    std::size_t m_room;
    std::size_t m_length = 0;
};

enum class Length { Default, Char, Short, Long, LongLong, Size };

struct Directive {
    bool leftAlign = false;
    bool zeroPad = false;
    bool plus = false;
    bool space = false;
    std::size_t width = 0;
    int precision = -1;  // none
    Length length = Length::Default;
};

std::size_t UnitsOf(const char16_t* text, int precision) {
    std::size_t n = 0;
    while (text[n] != u'\0' && (precision < 0 || n < static_cast<std::size_t>(precision))) {
        ++n;
    }
    return n;
}

void PutPadded(Sink& out, const Directive& d, const char16_t* text, std::size_t units) {
    const std::size_t pad = d.width > units ? d.width - units : 0;
    if (!d.leftAlign) {
        out.Repeat(u' ', pad);
    }
    for (std::size_t i = 0; i < units; ++i) {
        out.Put(text[i]);
    }
    if (d.leftAlign) {
        out.Repeat(u' ', pad);
    }
}

void PutNumber(Sink& out, const Directive& d, std::uintmax_t magnitude, bool negative, unsigned base, bool upper) {
    // Three digits per byte are enough for base 10 and above: a 64-bit maximum has 20 decimal
    // digits and gets 24 places.
    char16_t digits[3 * sizeof(std::uintmax_t)];
    std::size_t count = 0;
    const char16_t* symbols = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
    // Digits come out lowest first and are written in reverse below. Zero yields none here; its
    // single 0 comes from the minimum of one digit, so "%.0d" with 0 prints no digit.
    while (magnitude != 0) {
        digits[count++] = symbols[magnitude % base];
        magnitude /= base;
    }
    const std::size_t minimumDigits = d.precision >= 0 ? static_cast<std::size_t>(d.precision) : 1;
    const std::size_t zeros = minimumDigits > count ? minimumDigits - count : 0;
    const char16_t sign = negative ? u'-' : d.plus ? u'+' : d.space ? u' ' : u'\0';
    const std::size_t body = count + zeros + (sign != u'\0' ? 1 : 0);
    const std::size_t pad = d.width > body ? d.width - body : 0;
    // A precision or left alignment switches zero padding off. For -42, "%05d" gives "-0042" with
    // the zeros after the sign, while "%05.3d" gives " -042", padded with a space.
    const bool padWithZeros = d.zeroPad && !d.leftAlign && d.precision < 0;
    if (!d.leftAlign && !padWithZeros) {
        out.Repeat(u' ', pad);
    }
    if (sign != u'\0') {
        out.Put(sign);
    }
    out.Repeat(u'0', zeros + (padWithZeros ? pad : 0));
    while (count > 0) {
        out.Put(digits[--count]);
    }
    if (d.leftAlign) {
        out.Repeat(u' ', pad);
    }
}

std::intmax_t SignedArgument(Length length, va_list& arguments) {
    switch (length) {
    case Length::Long: return va_arg(arguments, long);
    case Length::LongLong: return va_arg(arguments, long long);
    case Length::Size: return va_arg(arguments, std::make_signed_t<std::size_t>);
    // Variadic calls promote char and short to int, so they are fetched as int and then narrowed:
    // 300 under "hh" becomes 44.
    case Length::Char: return static_cast<signed char>(va_arg(arguments, int));
    case Length::Short: return static_cast<short>(va_arg(arguments, int));
    case Length::Default: break;
    }
    return va_arg(arguments, int);
}

std::uintmax_t UnsignedArgument(Length length, va_list& arguments) {
    switch (length) {
    case Length::Long: return va_arg(arguments, unsigned long);
    case Length::LongLong: return va_arg(arguments, unsigned long long);
    case Length::Size: return va_arg(arguments, std::size_t);
    case Length::Char: return static_cast<unsigned char>(va_arg(arguments, unsigned));
    case Length::Short: return static_cast<unsigned short>(va_arg(arguments, unsigned));
    case Length::Default: break;
    }
    return va_arg(arguments, unsigned);
}

// A width or precision: digits, or * for the next int argument.
int ReadCount(const char16_t*& p, va_list& arguments) {
    if (*p == u'*') {
        ++p;
        return va_arg(arguments, int);
    }
    int value = 0;
    while (*p >= u'0' && *p <= u'9') {
        // Growth stops once the value reaches 100000, so it never exceeds 999999 and cannot
        // overflow; the remaining digits are still consumed.
        value = value < 100000 ? value * 10 + (*p - u'0') : value;
        ++p;
    }
    return value;
}

// Parses the directive after '%' and writes its output; `p` ends past it.
void Convert(Sink& out, const char16_t*& p, va_list& arguments) {
    // Points at the '%' itself, so an unknown directive can be copied whole.
    const char16_t* start = p - 1;
    Directive d;
    for (;; ++p) {
        if (*p == u'-') {
            d.leftAlign = true;
        } else if (*p == u'0') {
            d.zeroPad = true;
        } else if (*p == u'+') {
            d.plus = true;
        } else if (*p == u' ') {
            d.space = true;
        } else {
            break;
        }
    }
    // Only a * argument can be negative here, since a '-' in the format was already taken as a
    // flag. It means left alignment with the absolute width: -8 acts like "%-8".
    if (const int width = ReadCount(p, arguments); width < 0) {
        d.leftAlign = true;
        d.width = static_cast<std::size_t>(-static_cast<long>(width));
    } else {
        d.width = static_cast<std::size_t>(width);
    }
    if (*p == u'.') {
        ++p;
        const int precision = ReadCount(p, arguments);
        // A negative * argument counts as no precision, whereas a lone '.' reads no digits and
        // gives precision 0.
        d.precision = precision < 0 ? -1 : precision;
    }
    if (*p == u'h') {
        ++p;
        d.length = *p == u'h' ? (++p, Length::Char) : Length::Short;
    } else if (*p == u'l') {
        ++p;
        d.length = *p == u'l' ? (++p, Length::LongLong) : Length::Long;
    } else if (*p == u'z') {
        ++p;
        d.length = Length::Size;
    }
    const char16_t conversion = *p;
    // The terminating NUL is not stepped over, as the loop in FormatWide must still find it; a
    // format ending in "%" therefore prints that "%".
    if (conversion != u'\0') {
        ++p;
    }
    switch (conversion) {
    case u'd':
    case u'i': {
        const std::intmax_t value = SignedArgument(d.length, arguments);
        // Negating in unsigned arithmetic also works for the most negative value, whose magnitude
        // has no signed counterpart.
        const std::uintmax_t magnitude = value < 0 ? 0 - static_cast<std::uintmax_t>(value) : value;
        PutNumber(out, d, magnitude, value < 0, 10, false);
        break;
    }
    case u'u': PutNumber(out, d, UnsignedArgument(d.length, arguments), false, 10, false); break;
    case u'x': PutNumber(out, d, UnsignedArgument(d.length, arguments), false, 16, false); break;
    case u'X': PutNumber(out, d, UnsignedArgument(d.length, arguments), false, 16, true); break;
    case u'c': {
        const auto unit = static_cast<char16_t>(va_arg(arguments, int));
        PutPadded(out, d, &unit, 1);
        break;
    }
    case u's': {
        const char16_t* text = va_arg(arguments, const char16_t*);
        if (text == nullptr) {
            text = u"(null)";
        }
        PutPadded(out, d, text, UnitsOf(text, d.precision));
        break;
    }
    case u'%': out.Put(u'%'); break;
    default:
        // No argument is fetched for the conversion itself, but those a * took stay consumed.
        for (const char16_t* c = start; c != p; ++c) {
            out.Put(*c);
        }
    }
}

}  // namespace

std::size_t FormatWide(char16_t* buffer, std::size_t capacity, const char16_t* format, va_list arguments) {
    Sink out(buffer, capacity);
    va_list own;
    // Where va_list is an array type, the parameter has decayed to a pointer and could not bind to
    // the va_list& of the helpers; the local copy can.
    va_copy(own, arguments);
    for (const char16_t* p = format; *p != u'\0';) {
        if (*p == u'%') {
            ++p;
            Convert(out, p, own);
        } else {
            out.Put(*p++);
        }
    }
    va_end(own);
    return out.Finish();
}

}  // namespace tarnwick
