/* A content plugin with one column, "Path": the name the host handed to
 * ContentGetValueW, as UTF-8. It shows exactly which name a host passes for
 * each item, where the real plugin's columns would need a status cache. */
#include <windows.h>

#define FT_NOMOREFIELDS 0
#define FT_STRING 8
#define FT_NOSUCHFIELD (-1)
#define FT_FILEERROR (-2)

__declspec(dllexport) int ContentGetSupportedField(int fieldIndex, char* fieldName, char* units, int maxlen) {
    if (fieldIndex != 0) {
        return FT_NOMOREFIELDS;
    }
    lstrcpynA(fieldName, "Path", maxlen);
    lstrcpynA(units, "", maxlen);
    return FT_STRING;
}

__declspec(dllexport) int ContentGetValueW(WCHAR* fileName, int fieldIndex, int unitIndex, void* fieldValue,
                                           int maxlen, int flags) {
    (void)unitIndex;
    (void)flags;
    if (fieldIndex != 0) {
        return FT_NOSUCHFIELD;
    }
    /* A name that is not valid UTF-16 has no exact UTF-8 form: an error, not a guess. */
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, fileName, -1, (char*)fieldValue, maxlen, NULL, NULL) ==
        0) {
        return FT_FILEERROR;
    }
    return FT_STRING;
}
