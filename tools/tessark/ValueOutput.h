// What `tessark run` writes of the script channels' values: the value
// table (as aligned text, CSV or JSON lines) and the profile's columns.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tessark {

// One script channel's value in a frame; `present` false once the
// channel's group is gone.
struct ValueCell {
    float value = 0;
    bool present = false;
};

enum class ValueFormat { Table, Csv, Json };

// Writes the value table to a stream, one row a frame.
class ValueWriter {
public:
    virtual ~ValueWriter() = default;
    // The columns' labels; called again when the scene is built anew.
    virtual void Header(const std::vector<std::string>& labels) = 0;
    virtual void Row(long frame, const std::vector<ValueCell>& cells) = 0;
};

std::unique_ptr<ValueWriter> MakeValueWriter(ValueFormat format, FILE* out);

// A value as the table and CSV show it: 7 significant digits (what a
// single-precision value holds), "nan", "inf" and "-inf" as such.
std::string FormatValue(float value);

// How many terminal columns the UTF-8 text takes (wide characters two,
// combining marks none); a byte that is no part of a UTF-8 sequence one.
size_t DisplayWidth(const std::string& text);

// The text cut to at most `width` columns with "…" in its middle, at whole
// characters; as it is when it fits.
std::string ShortenedMiddle(const std::string& text, size_t width);

// Prints rows of texts in aligned columns: each padded to the widest of its
// column (by display width) and two spaces, the last one not padded.
void PrintAligned(FILE* out, const std::vector<std::vector<std::string>>& rows);

}  // namespace tessark
