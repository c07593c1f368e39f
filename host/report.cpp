#include "host/report.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick::host {
namespace {

// Columns line up by characters, not bytes, so UTF-8 names do not skew them.
std::size_t DisplayWidth(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A TSV cell must not contain the separators.
std::string TsvCell(const std::optional<std::string>& value) {
    std::string cell = value.value_or("");
    std::replace_if(cell.begin(), cell.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return cell;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void WriteTable(const Report& report, std::ostream& out) {
    std::vector<std::size_t> widths;
    for (const auto& column : report.columns) {
        widths.push_back(DisplayWidth(column));
    }
    for (const auto& row : report.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i].value_or("")));
        }
    }
    const auto writeLine = [&](const auto& cells, auto text) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::string cell = text(cells[i]);
            out << cell;
            if (i + 1 < cells.size()) {
                out << std::string(widths[i] - DisplayWidth(cell) + 2, ' ');
            }
        }
        out << '\n';
    };
    writeLine(report.columns, [](const std::string& c) { return c; });
    for (const auto& row : report.rows) {
        writeLine(row, [](const std::optional<std::string>& c) { return c.value_or(""); });
    }
}

void WriteTsv(const Report& report, std::ostream& out) {
    for (std::size_t i = 0; i < report.columns.size(); ++i) {
        out << report.columns[i] << (i + 1 < report.columns.size() ? '\t' : '\n');
    }
    for (const auto& row : report.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out << TsvCell(row[i]) << (i + 1 < row.size() ? '\t' : '\n');
        }
    }
}

void WriteJson(const Report& report, std::ostream& out) {
    out << "[";
    for (std::size_t r = 0; r < report.rows.size(); ++r) {
        out << (r == 0 ? "\n  {" : ",\n  {");
        for (std::size_t i = 0; i < report.columns.size(); ++i) {
            const auto& value = report.rows[r][i];
            out << (i == 0 ? "" : ", ") << JsonString(report.columns[i]) << ": "
                << (value ? JsonString(*value) : std::string("null"));
        }
        out << "}";
    }
    out << (report.rows.empty() ? "]\n" : "\n]\n");
}

}  // namespace

std::optional<Format> ParseFormat(const std::string& text) {
    if (text == "table") {
        return Format::Table;
    }
    if (text == "tsv") {
        return Format::Tsv;
    }
    if (text == "json") {
        return Format::Json;
    }
    return std::nullopt;
}

void WriteReport(const Report& report, Format format, std::ostream& out) {
    switch (format) {
    case Format::Table: WriteTable(report, out); break;
    case Format::Tsv: WriteTsv(report, out); break;
    case Format::Json: WriteJson(report, out); break;
    }
}

}  // namespace tarnwick::host
