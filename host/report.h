// Rows of column values, written as a readable table, TSV or JSON.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::host {

enum class Format { Table, Tsv, Json };

// The names `--format` accepts.
const std::map<std::string, Format>& FormatNames();

// A column the plugin did not answer with a value, and the result code it
// returned instead (ft_fileerror, ft_fieldempty, ...).
struct NoValue {
    int result;
};
using Cell = std::variant<std::string, std::int64_t, NoValue>;

struct Column {
    std::string title;  // for people: table and TSV headers
    std::string key;    // for programs: the JSON member name
};

struct Report {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
};

// The JSON key of a column title: lower-case ASCII letters and digits, every
// other run of characters one "_" ("SVN Lock owner" -> "svn_lock_owner").
std::string KeyOf(std::string_view title);

// Table and TSV show a missing value as an empty cell, and every text as
// ShownText gives it (one line, escaped). JSON shows it as null
// and adds the row member "result_codes" naming each such column's result;
// a text that is not valid UTF-8 (a file name may be any bytes) is written
// with U+FFFD in place of the bad bytes and its exact bytes in "<key>_bytes".
void WriteReport(const Report& report, Format format, std::ostream& out);

}  // namespace tarnwick::host
