// The plugin loaded into this program as a file manager loads it.
#pragma once

#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "host/report.h"

namespace tarnwick::host {

struct Field {
    int index;
    std::string name;
    int type;
};

class PluginHost {
public:
    // Loads the library; Loaded() tells whether it worked, Error() why not.
    explicit PluginHost(const std::string& libraryPath);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    bool Loaded() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // What the plugin wants the host to match files against (empty: all files).
    std::string DetectString() const;
    // The content-plugin functions a complete plugin exports that this one lacks.
    const std::vector<std::string>& MissingExports() const { return m_library.MissingExports(); }

    void Start(const std::string& settingsFile);
    std::vector<Field> Fields() const;
    // The column's text or number, or the plugin's result code when it had
    // no value.
    Cell Value(const std::string& path, const Field& field) const;

private:
    PluginLibrary m_library;
    bool m_started = false;
    std::string m_error;
};

}  // namespace tarnwick::host
