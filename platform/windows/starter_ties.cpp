#include "platform/starter_ties.h"

#include <array>
#include <cstdio>

#include "platform/windows.h"

namespace platform {

void LetGoOfTheStarter(bool keepStandardStreams) {
    // The system's folder: a folder on the starter's drive would keep that
    // drive from being ejected for as long as the program runs.
    std::array<wchar_t, MAX_PATH + 1> system{};
    const UINT length = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (length > 0 && length < system.size()) {
        SetCurrentDirectoryW(system.data());
    }
    if (keepStandardStreams) {
        return;
    }
    // Streams shared with the starter would keep a pipe it reads open for as
    // long as the program runs, and a console shared with it would end the
    // program when it is closed. The C library closes the inherited handles
    // as it reopens its streams; the process's own record of them must not
    // name handles that are closed.
    constexpr std::array<DWORD, 3> kStreams = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    std::array<HANDLE, 3> inherited{};
    for (std::size_t i = 0; i < kStreams.size(); ++i) {
        inherited[i] = GetStdHandle(kStreams[i]);
    }
    std::freopen("NUL", "r", stdin);
    std::freopen("NUL", "w", stdout);
    std::freopen("NUL", "w", stderr);
    for (std::size_t i = 0; i < kStreams.size(); ++i) {
        if (GetStdHandle(kStreams[i]) == inherited[i]) {
            SetStdHandle(kStreams[i], nullptr);
        }
    }
    FreeConsole();
}

}  // namespace platform
