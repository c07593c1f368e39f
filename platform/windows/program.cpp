/*
 * Asks Win32's wide-character calls about the running process and hands text on as UTF-8. The
 * functions share no state and need no order of calls. Each has a fallback when the system gives
 * no answer: argv, ".", an empty string or false.
 */
#include "platform/program.h"

#include <filesystem>

#include "platform/utf.h"
#include "platform/windows.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace platform {

// Splits the wide command line afresh, since argv is in a narrow code page that can lose
// characters.
std::vector<std::string> ProgramArguments::Read(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(Utf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    // One block holds the pointers and the texts.
    LocalFree(wide);
    return texts;
}

std::string ProgramFolder() {
    // Grown until the whole name fits: names may be longer than MAX_PATH.
    std::u16string name(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return ".";
        }
        // A name that does not fit is cut and the buffer's size returned, so 260 of 260 means
        // another try with 520.
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    const std::filesystem::path folder =
        std::filesystem::path(reinterpret_cast<const wchar_t*>(name.c_str())).parent_path();
    return Utf8(reinterpret_cast<const char16_t*>(folder.c_str()));
}

std::string UserSettingsFolder() {
    const DWORD needed = GetEnvironmentVariableW(u"APPDATA", nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::u16string folder(needed, u'\0');
    const DWORD length = GetEnvironmentVariableW(u"APPDATA", folder.data(), needed);
    // `needed` counts the closing null, `length` does not: 5, then 4 for "C:\a". Otherwise the
    // value grew between the calls.
    if (length == 0 || length >= needed) {
        return {};
    }
    folder.resize(length);
    return Utf8(folder) + "\\tarnwick";
}

bool StandardErrorIsTerminal() {
    // A console that takes the terminal sequences which redraw a line; older
    // consoles would print them.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Fails for a file or pipe; on a console the mode stays switched on.
    return GetConsoleMode(error, &mode) != 0 && ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                                                 SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0);
}

}  // namespace platform
