// The value table's formats and the aligned columns.
#include "tools/tessark/ValueOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

namespace tessark {

namespace {

// Decodes one UTF-8 sequence at `at`; false (and one byte taken) for a
// byte that starts none.
bool NextCodePoint(const std::string& text, size_t* at, int32_t* code) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + *at;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes, utf8proc_ssize_t(text.size() - *at), code);
    if (n <= 0) {
        *at += 1;
        return false;
    }
    *at += size_t(n);
    return true;
}

size_t CodePointWidth(int32_t code) {
    const int width = utf8proc_charwidth(code);
    return width > 0 ? size_t(width) : 0;
}

void PrintPadded(FILE* out, const std::string& text, size_t width, bool last) {
    std::fputs(text.c_str(), out);
    if (!last)
        for (size_t n = DisplayWidth(text); n < width + 2; ++n) std::fputc(' ', out);
}

// Numbers right-aligned under right-aligned labels; each column as wide as
// the widest text it has shown, so that no two cells ever touch (a wider
// value widens its column from its row on).
class TableWriter : public ValueWriter {
public:
    explicit TableWriter(FILE* out) : out_(out) {}

    void Header(const std::vector<std::string>& labels) override {
        widths_.assign(1, 5);
        for (const std::string& label : labels) widths_.push_back(std::max<size_t>(DisplayWidth(label), 8));
        std::vector<std::string> texts = {"frame"};
        texts.insert(texts.end(), labels.begin(), labels.end());
        PrintLine(texts);
    }

    void Row(long frame, const std::vector<ValueCell>& cells) override {
        texts_.resize(cells.size() + 1);
        texts_[0] = std::to_string(frame);
        for (size_t i = 0; i < cells.size(); ++i) texts_[i + 1] = cells[i].present ? FormatValue(cells[i].value) : "-";
        PrintLine(texts_);
    }

private:
    void PrintLine(const std::vector<std::string>& texts) {
        line_.clear();
        for (size_t i = 0; i < texts.size(); ++i) {
            if (widths_.size() <= i) widths_.push_back(0);
            const size_t width = DisplayWidth(texts[i]);
            widths_[i] = std::max(widths_[i], width);
            if (i > 0) line_ += "  ";
            line_.append(widths_[i] - width, ' ');
            line_ += texts[i];
        }
        line_ += '\n';
        std::fputs(line_.c_str(), out_);
        std::fflush(out_);
    }

    FILE* out_;
    std::vector<size_t> widths_;
    std::vector<std::string> texts_;
    std::string line_;
};

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

class CsvWriter : public ValueWriter {
public:
    explicit CsvWriter(FILE* out) : out_(out) {}

    void Header(const std::vector<std::string>& labels) override {
        std::fputs("frame", out_);
        for (const std::string& label : labels) std::fprintf(out_, ",%s", CsvField(label).c_str());
        std::fputc('\n', out_);
        std::fflush(out_);
    }

    void Row(long frame, const std::vector<ValueCell>& cells) override {
        std::fprintf(out_, "%ld", frame);
        for (const ValueCell& cell : cells) std::fprintf(out_, ",%s", cell.present ? FormatValue(cell.value).c_str() : "");
        std::fputc('\n', out_);
        std::fflush(out_);
    }

private:
    FILE* out_;
};

// JSON text of a string; bytes that are no UTF-8 become U+FFFD, so every
// line stays valid JSON.
std::string JsonString(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A cell as JSON: the value with the table's 7 digits; JSON has no NaN or
// infinity, so those are the strings "nan", "inf" and "-inf" (null is a
// gone channel).
std::string JsonCell(const ValueCell& cell) {
    if (!cell.present) return "null";
    if (!std::isfinite(cell.value)) return nlohmann::json(FormatValue(cell.value)).dump();
    // The number the 7 digits say, a whole one without a fraction (-2, not -2.0).
    const double shown = std::strtod(FormatValue(cell.value).c_str(), nullptr);
    if (shown == std::trunc(shown) && std::fabs(shown) < 1e15) return nlohmann::json(static_cast<long long>(shown)).dump();
    return nlohmann::json(shown).dump();
}

// One object a line ("JSON lines"): a frame can be read as soon as it is
// written, also while a watched scene runs. Written key by key, so that two
// channels of the same label both keep their value.
class JsonWriter : public ValueWriter {
public:
    explicit JsonWriter(FILE* out) : out_(out) {}

    void Header(const std::vector<std::string>& labels) override {
        keys_.clear();
        for (const std::string& label : labels) keys_.push_back(JsonString(label));
    }

    void Row(long frame, const std::vector<ValueCell>& cells) override {
        line_ = "{\"frame\": " + nlohmann::json(frame).dump();
        for (size_t i = 0; i < cells.size(); ++i) line_ += ", " + keys_[i] + ": " + JsonCell(cells[i]);
        line_ += "}\n";
        std::fputs(line_.c_str(), out_);
        std::fflush(out_);
    }

private:
    FILE* out_;
    std::vector<std::string> keys_;
    std::string line_;
};

}  // namespace

std::string FormatValue(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", double(value));
    return text;
}

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    int32_t code = 0;
    for (size_t at = 0; at < text.size();) width += NextCodePoint(text, &at, &code) ? CodePointWidth(code) : 1;
    return width;
}

std::string ShortenedMiddle(const std::string& text, size_t width) {
    if (DisplayWidth(text) <= width) return text;
    if (width == 0) return "";
    // The characters with their widths, whole.
    std::vector<std::pair<size_t, size_t>> pieces;   // start byte, width
    int32_t code = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        pieces.emplace_back(start, NextCodePoint(text, &at, &code) ? CodePointWidth(code) : 1);
    }
    const size_t room = width - 1;   // the ellipsis takes one column
    size_t headWidth = 0, head = 0;
    while (head < pieces.size() && headWidth + pieces[head].second <= (room + 1) / 2) headWidth += pieces[head++].second;
    size_t tailWidth = 0, tail = pieces.size();
    while (tail > head && tailWidth + pieces[tail - 1].second <= room - headWidth) tailWidth += pieces[--tail].second;
    const size_t headEnd = head < pieces.size() ? pieces[head].first : text.size();
    const size_t tailStart = tail < pieces.size() ? pieces[tail].first : text.size();
    return text.substr(0, headEnd) + "\u2026" + text.substr(tailStart);
}

void PrintAligned(FILE* out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) PrintPadded(out, row[i], widths[i], i + 1 == row.size());
        std::fputc('\n', out);
    }
}

std::unique_ptr<ValueWriter> MakeValueWriter(ValueFormat format, FILE* out) {
    switch (format) {
        case ValueFormat::Table: return std::make_unique<TableWriter>(out);
        case ValueFormat::Csv: return std::make_unique<CsvWriter>(out);
        case ValueFormat::Json: return std::make_unique<JsonWriter>(out);
    }
    return nullptr;
}

}  // namespace tessark
