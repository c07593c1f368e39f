// A loadable library (a shared object, a DLL) mapped into this process, and
// the functions it exports looked up by name.
#pragma once

#include <string>

namespace platform {

class DynamicLibrary {
public:
    // Any function pointer; cast to the export's real type before calling.
    using Function = void (*)();

    // `path` is UTF-8. Loaded() tells whether the library loaded, Error() why not.
    explicit DynamicLibrary(const std::string& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    const std::string& Error() const { return m_error; }

    // The exported function `name`, or null when the library lacks it.
    Function Find(const char* name) const;

private:
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace platform
