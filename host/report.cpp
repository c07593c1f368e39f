/*
 * Writes a report in one of three formats, chosen in WriteReport. Table and TSV turn each cell
 * into escaped text first, while JSON keeps numbers as numbers and leaves escaping to the JSON
 * library. KeyOf derives the member names JSON uses from column titles.
 */
#include "host/report.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <nlohmann/json.hpp>

#include "host/shown_text.h"

namespace tarnwick::host {
namespace {

using Json = nlohmann::ordered_json;

// Columns line up by characters, not bytes, so UTF-8 names do not skew them.
std::size_t DisplayWidth(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts as
    // one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Text(const Cell& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        return std::to_string(*number);
    }
    return {};
}

// Table and TSV show every text escaped, so a row stays one line and a
// name cannot pass for another or steer the terminal.
std::string Shown(const Cell& cell) { return ShownText(Text(cell)); }

// Works in two passes, since no line can be padded until the widest cell of each column is known.
// Widths are measured on the escaped text, which is what gets printed. A row may not have more
// cells than there are columns, because widths is indexed by cell.
void WriteTable(const Report& report, std::ostream& out) {
    std::vector<std::size_t> widths;
    std::vector<std::string> titles;
    for (const auto& column : report.columns) {
        titles.push_back(ShownText(column.title));
        widths.push_back(DisplayWidth(titles.back()));
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : report.rows) {
        std::vector<std::string>& cells = rows.emplace_back();
        std::transform(row.begin(), row.end(), std::back_inserter(cells), Shown);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
        }
    }
    const auto writeLine = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            out << cells[i];
            if (i + 1 < cells.size()) {
                // Two spaces separate columns: in a column 5 wide, a cell of 3 is followed by 4.
                // The last cell gets no padding, so lines carry no trailing blanks.
                out << std::string(widths[i] - DisplayWidth(cells[i]) + 2, ' ');
            }
        }
        out << '\n';
    };
    writeLine(titles);
    for (const auto& cells : rows) {
        writeLine(cells);
    }
}

void WriteTsv(const Report& report, std::ostream& out) {
    for (std::size_t i = 0; i < report.columns.size(); ++i) {
        out << ShownText(report.columns[i].title) << (i + 1 < report.columns.size() ? '\t' : '\n');
    }
    for (const auto& row : report.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out << Shown(row[i]) << (i + 1 < row.size() ? '\t' : '\n');
        }
    }
}

// Walks the columns, so the row needs a cell for each one. Keys should differ, as a repeated key
// overwrites the earlier value.
Json JsonRow(const std::vector<Column>& columns, const std::vector<Cell>& row) {
    Json object = Json::object();
    Json results = Json::object();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& key = columns[i].key;
        if (const auto* text = std::get_if<std::string>(&row[i])) {
            object[key] = *text;
            if (!IsValidUtf8(*text)) {
                // The bytes go out as an array of numbers, which keeps what the replacement
                // characters in the text lose.
                object[key + "_bytes"] = std::vector<unsigned char>(text->begin(), text->end());
            }
        } else if (const auto* number = std::get_if<std::int64_t>(&row[i])) {
            object[key] = *number;
        } else {
            object[key] = nullptr;
            results[key] = std::get<NoValue>(row[i]).result;
        }
    }
    if (!results.empty()) {
        object["result_codes"] = std::move(results);
    }
    return object;
}

void WriteJson(const Report& report, std::ostream& out) {
    Json rows = Json::array();
    for (const auto& row : report.rows) {
        rows.push_back(JsonRow(report.columns, row));
    }
    // The library's default handler throws on invalid UTF-8; replace lets one odd file name
    // through without losing the whole report.
    out << rows.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace

const std::map<std::string, Format>& FormatNames() {
    static const std::map<std::string, Format> names{
        {"table", Format::Table}, {"tsv", Format::Tsv}, {"json", Format::Json}};
    return names;
}

// A gap is only remembered when met and written before the next kept character, so none appears at
// either end: "(Size) KB!" becomes "size_kb". A title without ASCII letters or digits gives an
// empty key.
std::string KeyOf(std::string_view title) {
    std::string key;
    bool gap = false;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        // The 0x80 test keeps the key ASCII even in a locale where isalnum accepts higher bytes.
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            if (gap && !key.empty()) {
                key += '_';
            }
            key += static_cast<char>(std::tolower(byte));
            gap = false;
        } else {
            gap = true;
        }
    }
    return key;
}

void WriteReport(const Report& report, Format format, std::ostream& out) {
    switch (format) {
    case Format::Table: WriteTable(report, out); break;
    case Format::Tsv: WriteTsv(report, out); break;
    case Format::Json: WriteJson(report, out); break;
    }
}

}  // namespace tarnwick::host
