// printf-style formatting into UTF-16, where %s takes a UTF-16 text
// (const char16_t*), without going through the 32-bit wchar_t of Linux.
//
// Directives: %d %i %u %x %X %c %s %%, with the flags - 0 + and space, a
// width and a precision (digits or *), and the length modifiers h hh l ll z.
// Any other directive is copied as written.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace tarnwick {

// Writes at most `capacity` - 1 units and a terminating NUL into `buffer`
// (`capacity` > 0); longer output is cut. Returns the units written.
std::size_t FormatWide(char16_t* buffer, std::size_t capacity, const char16_t* format, va_list arguments);

}  // namespace tarnwick
