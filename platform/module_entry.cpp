// Linked into loadable modules only. A load-time constructor plays the
// Windows loader: it finds the module that holds this code and hands its
// handle (its load address, which GetModuleFileNameW resolves) to DllMain,
// after noting the module's absolute file name while the name it was loaded
// by still means what it meant to the loader.
#include <dlfcn.h>

#include "module_files.h"
#include "platform/module_entry.h"

namespace {

__attribute__((constructor)) void AttachModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&AttachModule), &info) != 0) {
        platform::RememberModuleFile(info.dli_fbase, info.dli_fname);
        DllMain(info.dli_fbase, DLL_PROCESS_ATTACH, nullptr);
    }
}

__attribute__((destructor)) void DetachModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&DetachModule), &info) != 0) {
        platform::ForgetModuleFile(info.dli_fbase);
    }
}

}  // namespace
