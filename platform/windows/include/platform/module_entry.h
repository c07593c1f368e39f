// A loadable module's entry point. On Windows the loader itself calls
// DllMain, with its own DLL_PROCESS_ATTACH and the module's handle.
#pragma once

#include "platform/windows.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
