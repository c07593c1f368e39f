// A loadable module's entry point. The module defines DllMain; the platform
// calls it with DLL_PROCESS_ATTACH and the module's handle when the module is
// loaded, as the Windows loader would.
#pragma once

#include "platform/windows.h"

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
