// Linked into loadable modules only. A load-time constructor plays the
// Windows loader: it finds the module that holds this code and hands its
// handle (its load address, which GetModuleFileNameW resolves) to DllMain.
#include <dlfcn.h>

#include "platform/module_entry.h"

namespace {

__attribute__((constructor)) void AttachModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&AttachModule), &info) != 0) {
        DllMain(info.dli_fbase, DLL_PROCESS_ATTACH, nullptr);
    }
}

}  // namespace
