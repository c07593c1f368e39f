// File and path functions over a small tree in the current folder:
//   tree/dir/file.txt (5 bytes), tree/dir/sub/, tree/long file name.txt
#include <algorithm>
#include <string>
#include <vector>

#include "tests/conformance/backend.h"
#include "tests/conformance/files.h"
#include "tests/conformance/report.h"

namespace conformance {
namespace {

// The folders come first, as the files lie in them. The runners that look at the disk call this
// themselves, so a single case can run alone.
void MakeTree() {
    MakeFolder("tree/dir/sub");
    WriteBytes("tree/dir/file.txt", "hello");
    WriteBytes("tree/long file name.txt", "x");
}

// How a case's name is handed over: as written, or appended to the current
// folder's full name, with or without the "\\?\" prefix.
enum class Form { AsWritten, Full, LongPrefixed };

// In a current folder C:\w, the name a\b becomes C:\w\a\b as Full and \\?\C:\w\a\b as
// LongPrefixed. The last return covers a value outside the enum.
std::u16string NameIn(Form form, const std::u16string& name) {
    switch (form) {
    case Form::AsWritten: return name;
    case Form::Full: return CurrentFolder() + u"\\" + name;
    case Form::LongPrefixed: return u"\\\\?\\" + CurrentFolder() + u"\\" + name;
    }
    return name;
}

// The input is a string and not a pointer because some rows compute it. The rows of kItems leave
// bufferUnits at 0, as their runners do not read it.
struct NameCase {
    const char* name;
    Form form;
    std::u16string input;
    DWORD bufferUnits;  // 0: the size query, without a buffer
};

// The real length of the buffers that the runners allocate, in UTF-16 units. A row must not ask
// for more, or the call could write past the end.
constexpr DWORD kRoomy = 600;

// The last rows turn on the length of C:\a\b, which is 6 units and 7 with its null. So 7 just
// fits, while 6 and 4 are too small and the call returns the size needed.
const NameCase kFullPaths[] = {
    {"relative", Form::AsWritten, u"tree\\dir\\file.txt", kRoomy},
    {"dot_components", Form::AsWritten, u".\\tree\\dir\\..\\dir\\.\\file.txt", kRoomy},
    {"forward_slashes", Form::AsWritten, u"tree/dir/file.txt", kRoomy},
    {"trailing_separator", Form::AsWritten, u"tree\\dir\\", kRoomy},
    {"current_folder", Form::AsWritten, u".", kRoomy},
    {"missing_item", Form::AsWritten, u"tree\\none\\x.txt", kRoomy},
    {"full_with_dots", Form::Full, u"tree\\dir\\..\\dir\\file.txt", kRoomy},
    {"drive_dots", Form::AsWritten, u"C:\\a\\..\\b\\.\\c", kRoomy},
    {"drive_above_root", Form::AsWritten, u"C:\\..\\..\\x", kRoomy},
    {"drive_trailing_separator", Form::AsWritten, u"C:\\a\\b\\", kRoomy},
    {"drive_doubled_separators", Form::AsWritten, u"C:\\a\\\\b", kRoomy},
    {"unc", Form::AsWritten, u"\\\\server\\share\\a\\..\\b", kRoomy},
    {"rooted_without_drive", Form::AsWritten, u"\\x\\y", kRoomy},
    {"trailing_dot_and_space", Form::AsWritten, u"tree\\dir\\file.txt. ", kRoomy},
    {"empty", Form::AsWritten, u"", kRoomy},
    {"size_query", Form::AsWritten, u"C:\\a\\b", 0},
    {"buffer_too_small", Form::AsWritten, u"C:\\a\\b", 4},
    {"buffer_one_short", Form::AsWritten, u"C:\\a\\b", 6},
    {"buffer_exact", Form::AsWritten, u"C:\\a\\b", 7},
};

// The name tree\dir\file.txt has 17 units, so 18 is the smallest buffer that holds it with its
// null. Names of missing items matter here, since these lookups go to the disk.
const NameCase kLongAndShortPaths[] = {
    {"file", Form::AsWritten, u"tree\\dir\\file.txt", kRoomy},
    {"folder_trailing_separator", Form::AsWritten, u"tree\\dir\\", kRoomy},
    {"full", Form::Full, u"tree\\dir\\file.txt", kRoomy},
    {"long_prefixed", Form::LongPrefixed, u"tree\\dir\\file.txt", kRoomy},
    {"forward_slashes", Form::AsWritten, u"tree/dir/file.txt", kRoomy},
    {"long_name", Form::AsWritten, u"tree\\long file name.txt", kRoomy},
    {"missing_item", Form::AsWritten, u"tree\\dir\\none.txt", kRoomy},
    {"missing_folder", Form::AsWritten, u"tree\\none\\x.txt", kRoomy},
    {"file_as_folder", Form::AsWritten, u"tree\\dir\\file.txt\\x", kRoomy},
    {"empty", Form::AsWritten, u"", kRoomy},
    {"size_query", Form::AsWritten, u"tree\\dir\\file.txt", 0},
    {"buffer_too_small", Form::AsWritten, u"tree\\dir\\file.txt", 4},
    {"buffer_exact", Form::AsWritten, u"tree\\dir\\file.txt", 18},
};

// The 300 letters of long_component exceed the 255 that common file systems allow for one
// component. The wildcard can match only file.txt, so the result does not depend on the order of
// the search.
const NameCase kItems[] = {
    {"file", Form::AsWritten, u"tree\\dir\\file.txt", 0},
    {"folder", Form::AsWritten, u"tree\\dir\\sub", 0},
    {"folder_trailing_separator", Form::AsWritten, u"tree\\dir\\", 0},
    {"full", Form::Full, u"tree\\dir\\file.txt", 0},
    {"long_prefixed", Form::LongPrefixed, u"tree\\dir\\file.txt", 0},
    {"forward_slashes", Form::AsWritten, u"tree/dir/file.txt", 0},
    {"dot_components", Form::AsWritten, u"tree\\dir\\..\\dir\\.\\file.txt", 0},
    {"missing_item", Form::AsWritten, u"tree\\dir\\none.txt", 0},
    {"missing_folder", Form::AsWritten, u"tree\\none\\x.txt", 0},
    {"file_as_folder", Form::AsWritten, u"tree\\dir\\file.txt\\x", 0},
    {"trailing_dot", Form::AsWritten, u"tree\\dir\\file.txt.", 0},
    {"empty", Form::AsWritten, u"", 0},
    {"long_component", Form::AsWritten, u"tree\\" + std::u16string(300, u'a'), 0},
    {"bar_in_name", Form::AsWritten, u"tree\\a|b", 0},
    {"wildcard", Form::AsWritten, u"tree\\dir\\*.txt", 0},
};

// A name delivered into the buffer is shown, with whether the length returned
// is its length (the length itself depends on the current folder); otherwise
// the result is the size needed, or 0 with the error. True for a name shown.
bool ReportName(DWORD result, DWORD bufferUnits, const std::u16string& buffer, Line& line) {
    // These calls return the length without the null on success, but the size with it when the
    // buffer is too small. For C:\a\b, 6 with a buffer of 7 is a name, while 7 with a buffer of 6
    // is a size. A size query has 0 units, so it ends here with whatever result.
    if (result == 0 || result >= bufferUnits) {
        line.Number("result", result);
        if (result == 0) {
            line.Error(GetLastError());
        }
        return false;
    }
    // The callers fill the buffer with '#', so the first null is one the call wrote. Without one,
    // end is npos and length_matches is 0.
    const auto end = buffer.find(u'\0');
    line.Number("length_matches", end == result).Path("path", buffer.substr(0, end));
    return true;
}

// No tree is made, as GetFullPathNameW works on the text alone and does not ask whether the item
// exists.
void RunFullPath(const NameCase& c, Line& line) {
    const std::u16string input = NameIn(c.form, c.input);
    std::u16string buffer(kRoomy, u'#');
    // On success this points into buffer, or stays null when the path has no last part, as after a
    // trailing separator.
    LPWSTR filePart = nullptr;
    SetLastError(ERROR_SUCCESS);
    const DWORD result = GetFullPathNameW(Wide(input.c_str()), c.bufferUnits,
                                          c.bufferUnits == 0 ? nullptr : Wide(buffer.data()), &filePart);
    // The file part is shown only with a name, since no pointer into the buffer is to be expected
    // when the name was not delivered.
    if (ReportName(result, c.bufferUnits, buffer, line)) {
        line.Units("file_part", filePart == nullptr ? u"<none>" : std::u16string(Units(filePart)));
    }
}

// Serves the long and short name lookups, which take the same arguments in the same order. The
// lookup is called once, with a null buffer when the row asks for the size.
template <typename Function>
void RunNameLookup(Function lookup, const NameCase& c, Line& line) {
    MakeTree();
    const std::u16string input = NameIn(c.form, c.input);
    std::u16string buffer(kRoomy, u'#');
    // Cleared so that an error reported for a result of 0 cannot be a leftover from making the
    // tree.
    SetLastError(ERROR_SUCCESS);
    const DWORD result = lookup(Wide(input.c_str()), c.bufferUnits == 0 ? nullptr : Wide(buffer.data()), c.bufferUnits);
    ReportName(result, c.bufferUnits, buffer, line);
}

// What the callers look at: whether the item is a folder, and its size.
void ReportItem(DWORD attributes, DWORD sizeLow, Line& line) {
    line.Number("folder", (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0).Number("size", sizeLow);
}

// The search closes its handle with FindClose, not CloseHandle, and that result is compared too.
// When nothing is found there is no handle to close.
void RunFind(const NameCase& c, Line& line) {
    MakeTree();
    const std::u16string input = NameIn(c.form, c.input);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Wide(input.c_str()), &found);
    line.Number("found", search != INVALID_HANDLE_VALUE);
    if (search == INVALID_HANDLE_VALUE) {
        line.Error(GetLastError());
        return;
    }
    // The name comes from the folder entry and not from the input, so the case shows which item a
    // wildcard or an odd spelling reached.
    line.Units("name", Units(found.cFileName));
    // A folder's size is put down as 0, because the field has no fixed meaning for folders and
    // could differ without reason.
    ReportItem(found.dwFileAttributes, found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : found.nFileSizeLow,
               line);
    line.Number("closed", FindClose(search));
}

// Takes the same rows as RunFind. A wildcard is no pattern to this function, so the two can give
// different results for one row.
void RunAttributes(const NameCase& c, Line& line) {
    MakeTree();
    const std::u16string input = NameIn(c.form, c.input);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const BOOL result = GetFileAttributesExW(Wide(input.c_str()), GetFileExInfoStandard, &data);
    line.Number("result", result);
    if (!result) {
        line.Error(GetLastError());
        return;
    }
    ReportItem(data.dwFileAttributes, data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : data.nFileSizeLow, line);
}

// Holds plain pointers to literals, enough for the two tests that only look at a text and answer
// yes or no.
struct PathTextCase {
    const char* name;
    const char16_t* path;
};

const PathTextCase kRelativeTests[] = {
    {"relative", u"a\\b"},
    {"dot", u".\\a"},
    {"rooted", u"\\a"},
    {"drive", u"C:\\a"},
    {"drive_relative", u"C:a"},
    {"unc", u"\\\\server\\share"},
    {"long_prefixed", u"\\\\?\\C:\\a"},
    {"forward_slash_rooted", u"/a"},
    {"digit_colon", u"1:\\a"},
    {"empty", u""},
};

struct CanonicalCase {
    const char* name;
    std::u16string path;
};

// With MAX_PATH at 260, the longest row has 3 + 256 = 259 units and fills the buffer exactly with
// its null. The too_long row has one more, and its null would need a unit 261.
const CanonicalCase kCanonical[] = {
    {"dots", u"C:\\a\\.\\b\\..\\c"},
    {"above_root", u"C:\\..\\..\\x"},
    {"trailing_separator", u"C:\\a\\b\\"},
    {"doubled_separators", u"C:\\a\\\\b"},
    {"rooted", u"\\a\\..\\b"},
    {"unc", u"\\\\server\\share\\..\\x"},
    {"relative", u"a\\.\\b"},
    {"relative_climbing", u"a\\..\\..\\b"},
    {"forward_slashes", u"C:/a/./b"},
    {"trailing_dot", u"C:\\a\\b."},
    {"only_dots", u"..\\.."},
    {"empty", u""},
    {"longest", u"C:\\" + std::u16string(MAX_PATH - 4, u'a')},
    {"too_long", u"C:\\" + std::u16string(MAX_PATH - 3, u'a')},
};

void RunCanonical(const CanonicalCase& c, Line& line) {
    // PathCanonicalizeW takes no size and expects room for MAX_PATH units, so the buffer must not
    // be made smaller.
    std::u16string buffer(MAX_PATH, u'#');
    SetLastError(ERROR_SUCCESS);
    const BOOL result = PathCanonicalizeW(Wide(buffer.data()), Wide(c.path.c_str()));
    line.Number("result", result);
    if (!result) {
        line.Error(GetLastError());
        return;
    }
    const auto end = buffer.find(u'\0');
    // The '#' fill makes a missing null visible: find then gives npos and the marker is shown in
    // place of a path.
    line.Units("path", end == std::u16string::npos ? u"<unterminated>" : buffer.substr(0, end));
}

const PathTextCase kUrlTests[] = {
    {"svn", u"svn://host/repo"},
    {"svn_ssh", u"svn+ssh://host/repo"},
    {"file", u"file:///C:/repo"},
    {"https", u"https://host/repo"},
    {"drive", u"C:\\a"},
    {"drive_forward_slash", u"C:/a"},
    {"relative", u"a\\b"},
    {"unc", u"\\\\server\\share"},
    {"colon_without_slashes", u"mailto:someone"},
    {"digit_first", u"1ab://x"},
    {"empty", u""},
};

// The running program's own name into a buffer of `bufferUnits` (0: just
// the name's length); only what does not depend on where the program lies
// and what it is called is compared.
void RunModuleName(DWORD bufferUnits, Line& line) {
    std::u16string full(1024, u'#');
    // This first call learns the full name and its length, against which the call under test is
    // measured.
    const DWORD fullLength = GetModuleFileNameW(nullptr, Wide(full.data()), static_cast<DWORD>(full.size()));
    std::u16string buffer(1024, u'#');
    // Passing the bare length leaves room for the characters but not for the null, however long
    // the program's path is.
    const DWORD size = bufferUnits == 0 ? fullLength : bufferUnits;
    SetLastError(ERROR_SUCCESS);
    const DWORD result = GetModuleFileNameW(nullptr, Wide(buffer.data()), size);
    // Taken at once, before the calls on line can change the last error.
    const DWORD error = GetLastError();
    line.Number("full_terminated", full[fullLength] == u'\0');
    line.Number("result_is_size", result == size).Number("result_is_length", result == fullLength);
    line.Error(error);
    // These show where the null went when the name was cut. With size 8 and result 8, a null in
    // the last unit is at index 7, which sets terminated_before_result, while index 8 still holds
    // '#'. The test for a result above 0 keeps the index from going below the start.
    line.Number("terminated_at_result", buffer[result] == u'\0')
        .Number("terminated_before_result", result > 0 && buffer[result - 1] == u'\0')
        .Number("prefix_matches",
                full.compare(0, std::min(result, size - 1), buffer, 0, std::min(result, size - 1)) == 0);
}

struct ModuleNameBuffer {
    const char* name;
    DWORD bufferUnits;
};

// In the second row 0 does not mean an empty buffer: RunModuleName replaces it with the length of
// the name.
const ModuleNameBuffer kModuleNameBuffers[] = {
    {"fits", 1024},
    {"no_room_for_terminator", 0},
    {"cut", 8},
};

}  // namespace

// Two tables are used twice, kLongAndShortPaths and kItems, so a row added there makes a case in
// both groups. The prefixes keep the names apart, which the comparison needs, as it reports a
// repeated name as a fault.
std::vector<Case> FileCases() {
    std::vector<Case> cases;
    AddCases(cases, "files.full_path.", kFullPaths, RunFullPath);
    AddCases(cases, "files.long_path.", kLongAndShortPaths, [](const NameCase& c, Line& line) {
        RunNameLookup([](LPCWSTR in, LPWSTR out, DWORD size) { return GetLongPathNameW(in, out, size); }, c, line);
    });
    AddCases(cases, "files.short_path.", kLongAndShortPaths, [](const NameCase& c, Line& line) {
        RunNameLookup([](LPCWSTR in, LPWSTR out, DWORD size) { return GetShortPathNameW(in, out, size); }, c, line);
    });
    AddCases(cases, "files.find.", kItems, RunFind);
    AddCases(cases, "files.attributes.", kItems, RunAttributes);
    AddCases(cases, "files.is_relative.", kRelativeTests,
             [](const PathTextCase& c, Line& line) { line.Number("result", PathIsRelativeW(Wide(c.path))); });
    AddCases(cases, "files.canonicalize.", kCanonical, RunCanonical);
    AddCases(cases, "files.is_url.", kUrlTests,
             [](const PathTextCase& c, Line& line) { line.Number("result", PathIsURLW(Wide(c.path))); });
    // The row is unpacked here because RunModuleName takes only the number of units.
    AddCases(cases, "files.module_name.", kModuleNameBuffers,
             [](const ModuleNameBuffer& c, Line& line) { RunModuleName(c.bufferUnits, line); });
    return cases;
}

}  // namespace conformance
