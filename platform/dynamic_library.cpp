#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

DynamicLibrary::DynamicLibrary(const std::string& path) {
    // Kept mapped after dlclose: the plugin keeps its handle and fault tables
    // for the life of the process (static destructors may still close
    // handles), and the leak checker must still reach them at exit.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        m_error = dlerror();
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

DynamicLibrary::Function DynamicLibrary::Find(const char* name) const {
    return m_handle == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(m_handle, name));
}

}  // namespace platform
