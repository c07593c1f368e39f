// The platform header on Windows itself: the real Windows API, plus a bridge
// from the 16-bit text the rest of Tarnwick holds (char16_t) to Windows' own
// wide text (wchar_t, also 16-bit there). The bridge takes effect only where
// a call passes char16_t text, so calls in Windows' own types go straight
// through.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <shlwapi.h>
#include <windows.h>

#include <type_traits>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide text has 16-bit units");

namespace platform::wide {

template <class T>
concept OurText = std::is_same_v < std::remove_cv_t<std::remove_pointer_t<std::remove_cv_t<T>>>,
char16_t > || std::is_same_v<T, char16_t**>;

inline const wchar_t* Bridge(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* Bridge(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline wchar_t** Bridge(char16_t** text) { return reinterpret_cast<wchar_t**>(text); }
template <class T>
requires(!OurText<T>) T Bridge(T value) { return value; }

}  // namespace platform::wide

// An overload of a Windows function for calls that pass char16_t text.
#define TARNWICK_WIDE_BRIDGE(function)                                                          \
    template <class... Arguments>                                                               \
    requires(platform::wide::OurText<Arguments> || ...) auto function(Arguments... arguments) { \
        return ::function(platform::wide::Bridge(arguments)...);                                \
    }

TARNWICK_WIDE_BRIDGE(CreateEventW)
TARNWICK_WIDE_BRIDGE(CreateMutexW)
TARNWICK_WIDE_BRIDGE(CreateNamedPipeW)
TARNWICK_WIDE_BRIDGE(CreateFileW)
TARNWICK_WIDE_BRIDGE(CreateProcessW)
TARNWICK_WIDE_BRIDGE(FindFirstFileW)
TARNWICK_WIDE_BRIDGE(GetFileAttributesExW)
TARNWICK_WIDE_BRIDGE(GetEnvironmentVariableW)
TARNWICK_WIDE_BRIDGE(GetFullPathNameW)
TARNWICK_WIDE_BRIDGE(GetLongPathNameW)
TARNWICK_WIDE_BRIDGE(GetModuleFileNameW)
TARNWICK_WIDE_BRIDGE(GetShortPathNameW)
TARNWICK_WIDE_BRIDGE(LoadLibraryW)
TARNWICK_WIDE_BRIDGE(MultiByteToWideChar)
TARNWICK_WIDE_BRIDGE(OutputDebugStringW)
TARNWICK_WIDE_BRIDGE(PathCanonicalizeW)
TARNWICK_WIDE_BRIDGE(PathIsRelativeW)
TARNWICK_WIDE_BRIDGE(PathIsURLW)
TARNWICK_WIDE_BRIDGE(RegOpenKeyExW)
TARNWICK_WIDE_BRIDGE(RegQueryValueExW)
TARNWICK_WIDE_BRIDGE(WaitNamedPipeW)
TARNWICK_WIDE_BRIDGE(WideCharToMultiByte)

#undef TARNWICK_WIDE_BRIDGE
