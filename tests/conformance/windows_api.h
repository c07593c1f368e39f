// The Windows functions the cases call: the real ones when this program is
// built for Windows, the platform layer's otherwise. Texts are written as
// char16_t on both; Windows spells the same 16-bit units wchar_t.
#pragma once

#ifdef _WIN32
#include <shlwapi.h>
#include <windows.h>
#else
#include "platform/windows.h"
#endif

namespace conformance {

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");
inline LPCWSTR Wide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }
inline LPWSTR Wide(char16_t* text) { return reinterpret_cast<LPWSTR>(text); }
inline const char16_t* Units(LPCWSTR text) { return reinterpret_cast<const char16_t*>(text); }
#else
inline LPCWSTR Wide(const char16_t* text) { return text; }
inline LPWSTR Wide(char16_t* text) { return text; }
inline const char16_t* Units(LPCWSTR text) { return text; }
#endif

}  // namespace conformance
