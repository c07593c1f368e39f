// A host that stays, as a file manager does: it loads the plugin once and
// asks for one column of one item over and over until the value is the one
// expected. Its plugin keeps the item's folder cached meanwhile, so what
// brings it the new value is the invalidation the status cache program
// sends after a change, not a walk of its own.
// Usage: follow_value.exe PLUGIN SETTINGS FILE COLUMN EXPECTED SECONDS READY_FILE
// It creates READY_FILE once it has read the first value, prints that value
// and, once it comes, the expected one; it exits 1 when SECONDS pass first.
#include <cstdio>
#include <fstream>
#include <string>

#include "host/plugin_library.h"
#include "platform/utf.h"
#include "platform/windows.h"

namespace {

using tarnwick::host::PluginLibrary;

int ColumnIndex(const PluginLibrary& plugin, const std::string& column) {
    char name[256];
    char units[256];
    for (int index = 0; plugin.GetSupportedField(index, name, units, sizeof name) != ft_nomorefields; ++index) {
        if (column == name) {
            return index;
        }
    }
    return -1;
}

std::string ValueOf(const PluginLibrary& plugin, std::u16string file, int column) {
    // As Double Commander asks: the wide name, room for 2049 bytes, no flags.
    char value[2049] = {};
    const int type = plugin.GetValueW(file.data(), column, 0, value, sizeof value, 0);
    if (type == ft_string) {
        return value;
    }
    std::string code = "(";
    code += std::to_string(type);
    code += ')';
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 8) {
        std::fputs("usage: follow_value.exe PLUGIN SETTINGS FILE COLUMN EXPECTED SECONDS READY_FILE\n", stderr);
        return 2;
    }
    const auto text = [&](int index) { return platform::Utf8(reinterpret_cast<const char16_t*>(argv[index])); };
    const PluginLibrary plugin(text(1));
    if (!plugin.Loaded() || !plugin.Start(text(2)) || plugin.GetValueW == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", text(1).c_str(), plugin.Error().c_str());
        return 1;
    }
    const std::u16string file = reinterpret_cast<const char16_t*>(argv[3]);
    const int column = ColumnIndex(plugin, text(4));
    if (column < 0) {
        std::fprintf(stderr, "the plugin has no column %s\n", text(4).c_str());
        return 2;
    }
    const std::string expected = text(5);
    const ULONGLONG end = GetTickCount64() + std::stoull(text(6)) * 1000;
    std::string value = ValueOf(plugin, file, column);
    std::printf("first: %s\n", value.c_str());
    std::ofstream(text(7)).put('\n');
    while (value != expected && GetTickCount64() < end) {
        Sleep(50);
        value = ValueOf(plugin, file, column);
    }
    std::printf("%s: %s\n", value == expected ? "seen" : "last", value.c_str());
    plugin.PluginUnloading();
    return value == expected ? 0 : 1;
}
