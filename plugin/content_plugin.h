// The content-plugin ABI as the host sees it: C linkage, 16-bit file names
// for the wide functions, and the host's parameter record.
#pragma once

#include <cstdint>

extern "C" {

// The record handed to ContentSetDefaultParams. The settings file name sits
// at offset 12; its size is the host's path limit (4096 bytes on Linux).
struct ContentDefaultParamStruct {
    std::int32_t size;
    std::uint32_t PluginInterfaceVersionLow;
    std::uint32_t PluginInterfaceVersionHi;
    char DefaultIniName[4096];
};
static_assert(sizeof(ContentDefaultParamStruct) == 4108);

// Field type codes and result values of the interface.
enum : int {
    ft_nomorefields = 0,
    ft_numeric_32 = 1,
    ft_string = 8,
    ft_nosuchfield = -1,
    ft_fileerror = -2,
    ft_fieldempty = -3,
    ft_ondemand = -4,
    ft_delayed = 0,
};
constexpr int CONTENT_DELAYIFSLOW = 1;

using ContentGetDetectStringFn = int (*)(char* detectString, int maxlen);
using ContentGetSupportedFieldFn = int (*)(int fieldIndex, char* fieldName, char* units, int maxlen);
using ContentGetValueFn = int (*)(char* fileName, int fieldIndex, int unitIndex, void* fieldValue, int maxlen,
                                  int flags);
using ContentGetValueWFn = int (*)(char16_t* fileName, int fieldIndex, int unitIndex, void* fieldValue, int maxlen,
                                   int flags);
using ContentSetDefaultParamsFn = void (*)(ContentDefaultParamStruct* params);
using ContentStopGetValueFn = void (*)(char* fileName);
using ContentPluginUnloadingFn = void (*)();

}  // extern "C"
