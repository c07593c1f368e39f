// The exported content-plugin functions: thin C entry points that forward to
// the plugin and let nothing escape across the boundary.
#include "platform/module_entry.h"
#include "platform/module_handle.h"
#include "plugin/content_plugin.h"
#include "plugin/plugin.h"

#ifdef _WIN32
#define TARNWICK_EXPORT extern "C"  // exports.def names what leaves the library
#else
#define TARNWICK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        platform::g_moduleHandle = module;
    }
    return TRUE;
}

TARNWICK_EXPORT int ContentGetDetectString(char*, int) { return 0; }

TARNWICK_EXPORT int ContentGetSupportedField(int fieldIndex, char* fieldName, char* units, int maxlen) {
    try {
        return tarnwick::GetSupportedField(fieldIndex, fieldName, units, maxlen);
    } catch (...) {
        return ft_nomorefields;
    }
}

TARNWICK_EXPORT int ContentGetValueW(char16_t* fileName, int fieldIndex, int, void* fieldValue, int maxlen, int flags) {
    try {
        return tarnwick::GetValueW(fileName, fieldIndex, fieldValue, maxlen, flags);
    } catch (...) {
        return ft_fileerror;
    }
}

TARNWICK_EXPORT int ContentGetValue(char* fileName, int fieldIndex, int, void* fieldValue, int maxlen, int flags) {
    try {
        return tarnwick::GetValueA(fileName, fieldIndex, fieldValue, maxlen, flags);
    } catch (...) {
        return ft_fileerror;
    }
}

TARNWICK_EXPORT void ContentSetDefaultParams(ContentDefaultParamStruct* params) {
    if (params == nullptr) {
        return;
    }
    try {
        tarnwick::StartPlugin(params);
    } catch (...) {
        // Without its status sources the plugin answers every request with
        // the file-error result, which is what a host can live with.
    }
}

TARNWICK_EXPORT void ContentStopGetValue(char*) {}

TARNWICK_EXPORT void ContentPluginUnloading() {
    try {
        tarnwick::StopPlugin();
    } catch (...) {
    }
}
