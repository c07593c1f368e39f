/*
 * Loads a DLL for as long as the object lives and finds functions in it by name. A failed load
 * leaves the handle null, which Find and the destructor check, and its reason in m_error.
 */
#include "platform/dynamic_library.h"

#include "platform/utf.h"
#include "platform/windows.h"

namespace platform {
namespace {

// The system's words for an error code, and the code itself for those who
// look it up.
std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // With no system text for the code, length is 0 and text stays null: the message is empty and
    // LocalFree does nothing.
    std::u16string message(reinterpret_cast<const char16_t*>(text), length);
    LocalFree(text);
    while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' ')) {
        message.pop_back();
    }
    const std::string code = "error " + std::to_string(error);
    // Code 126 gives its text and "(error 126)", or "error 126" alone.
    return message.empty() ? code : Utf8(message) + " (" + code + ")";
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& path) {
    m_handle = LoadLibraryW(Utf16(path).c_str());
    if (m_handle == nullptr) {
        m_error = SystemMessage(GetLastError());
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (m_handle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_handle));
    }
}

// A pointer found here must not be called once this object is gone.
DynamicLibrary::Function DynamicLibrary::Find(const char* name) const {
    return m_handle == nullptr ? nullptr
                               : reinterpret_cast<Function>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

}  // namespace platform
