// What `tessark run` writes of the script channels' values: the value
// table (as aligned text, CSV or JSON lines), the profile, and the plot.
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

// How many terminal columns the UTF-8 text takes (wide characters two,
// combining marks none).
size_t DisplayWidth(const std::string& text);

// Prints rows of texts in aligned columns: each padded to the widest of its
// column (by display width) and two spaces, the last one not padded.
void PrintAligned(FILE* out, const std::vector<std::vector<std::string>>& rows);

// Every script channel's value over the frames, for the plot.
struct PlotSeries {
    std::string label;
    std::vector<double> frames;   // frame numbers
    std::vector<double> values;   // NaN where the channel was gone
};

// An SVG line chart of the series (800 x 400): time in seconds (frame /
// fps) across, the values up, one line and one legend entry a series.
// False with the reason when the file cannot be written.
bool WritePlot(const std::string& path, const std::string& title, const std::vector<PlotSeries>& series, double fps,
               std::string* reason);

}  // namespace tessark
