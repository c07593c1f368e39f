/* Loads a content plugin with the Windows loader and prints its columns as
 * the Linux host's "fields --format tsv" does.
 * Usage: list_fields.exe PLUGIN */
#include <stdio.h>
#include <windows.h>

typedef int (*GetSupportedFieldFn)(int fieldIndex, char* fieldName, char* units, int maxlen);

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fputs("usage: list_fields.exe PLUGIN\n", stderr);
        return 2;
    }
    HMODULE plugin = LoadLibraryW(argv[1]);
    if (plugin == NULL) {
        fprintf(stderr, "LoadLibraryW failed: error %lu\n", GetLastError());
        return 1;
    }
    GetSupportedFieldFn getSupportedField =
        (GetSupportedFieldFn)(void (*)(void))GetProcAddress(plugin, "ContentGetSupportedField");
    if (getSupportedField == NULL) {
        fputs("ContentGetSupportedField is not exported\n", stderr);
        return 1;
    }
    puts("Index\tType\tName");
    char name[256];
    char units[256];
    for (int index = 0;; ++index) {
        const int type = getSupportedField(index, name, units, (int)sizeof name);
        if (type == 0) {
            break;
        }
        printf("%d\t%d\t%s\n", index, type, name);
    }
    FreeLibrary(plugin);
    return 0;
}
