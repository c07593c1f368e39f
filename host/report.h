// Rows of column values, written as a readable table, TSV or JSON.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::host {

enum class Format { Table, Tsv, Json };

// Parses "table", "tsv" or "json".
std::optional<Format> ParseFormat(const std::string& text);

struct Report {
    std::vector<std::string> columns;           // the first column is the item's name
    std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt: no value
};

void WriteReport(const Report& report, Format format, std::ostream& out);

}  // namespace tarnwick::host
