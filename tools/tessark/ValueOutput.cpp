// The value table's formats, the aligned columns and the SVG plot.
#include "tools/tessark/ValueOutput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/tessark/QuotedString.h"

namespace tessark {

namespace {

// Decodes one UTF-8 sequence at `at`; a broken one counts as one byte.
uint32_t NextCodePoint(const std::string& text, size_t* at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
    if (*at + length > text.size()) length = 1;
    for (size_t i = 1; i < length; ++i)
        if ((byte(*at + i) & 0xc0) != 0x80) length = 1;
    uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) code = (code << 6) | (byte(*at + i) & 0x3f);
    *at += length;
    return code;
}

int CodePointWidth(uint32_t c) {
    if ((c >= 0x0300 && c <= 0x036f) || (c >= 0x200b && c <= 0x200f) || (c >= 0xfe00 && c <= 0xfe0f)) return 0;
    if ((c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) ||
        (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
        (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) || (c >= 0x1f900 && c <= 0x1f9ff) ||
        (c >= 0x20000 && c <= 0x3fffd))
        return 2;
    return 1;
}

std::string FormatValue(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", double(value));
    return text;
}

void PrintPadded(FILE* out, const std::string& text, size_t width, bool last) {
    std::fputs(text.c_str(), out);
    if (!last)
        for (size_t n = DisplayWidth(text); n < width + 2; ++n) std::fputc(' ', out);
}

class TableWriter : public ValueWriter {
public:
    explicit TableWriter(FILE* out) : out_(out) {}

    void Header(const std::vector<std::string>& labels) override {
        widths_.clear();
        PrintPadded(out_, "frame", 5, labels.empty());
        for (size_t i = 0; i < labels.size(); ++i) {
            widths_.push_back(std::max<size_t>(DisplayWidth(labels[i]), 8));
            PrintPadded(out_, labels[i], widths_[i], i + 1 == labels.size());
        }
        std::fputc('\n', out_);
        std::fflush(out_);
    }

    void Row(long frame, const std::vector<ValueCell>& cells) override {
        PrintPadded(out_, std::to_string(frame), 5, cells.empty());
        for (size_t i = 0; i < cells.size(); ++i)
            PrintPadded(out_, cells[i].present ? FormatValue(cells[i].value) : "-", widths_[i], i + 1 == cells.size());
        std::fputc('\n', out_);
        std::fflush(out_);
    }

private:
    FILE* out_;
    std::vector<size_t> widths_;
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

// One object a line ("JSON lines"): a frame can be read as soon as it is
// written, also while a watched scene runs.
class JsonWriter : public ValueWriter {
public:
    explicit JsonWriter(FILE* out) : out_(out) {}

    void Header(const std::vector<std::string>& labels) override {
        keys_.clear();
        for (const std::string& label : labels) keys_.push_back(QuotedString(label, StringSyntax::Json));
    }

    void Row(long frame, const std::vector<ValueCell>& cells) override {
        std::fprintf(out_, "{\"frame\": %ld", frame);
        for (size_t i = 0; i < cells.size(); ++i) {
            // JSON has no NaN or infinity: such a value is null, as a gone channel's.
            const bool number = cells[i].present && std::isfinite(cells[i].value);
            std::fprintf(out_, ", %s: %s", keys_[i].c_str(), number ? FormatValue(cells[i].value).c_str() : "null");
        }
        std::fputs("}\n", out_);
        std::fflush(out_);
    }

private:
    FILE* out_;
    std::vector<std::string> keys_;
};

}  // namespace

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t at = 0; at < text.size();) width += size_t(CodePointWidth(NextCodePoint(text, &at)));
    return width;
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

// --- the plot ---

size_t PlotData::SeriesOf(const std::string& label) {
    for (size_t i = 0; i < series_.size(); ++i)
        if (series_[i].label == label) return i;
    series_.push_back(PlotSeries{label, {}, {}});
    return series_.size() - 1;
}

void PlotData::Add(size_t series, long frame, const ValueCell& cell) {
    if (window_ > 0 && frame > latest_) {
        latest_ = frame;
        // Every series, also those no longer added to, keeps the frames
        // after this one's window began.
        const double first = double(frame - window_ + 1);
        for (PlotSeries& s : series_)
            while (!s.frames.empty() && s.frames.front() < first) {
                s.frames.pop_front();
                s.values.pop_front();
            }
    }
    series_[series].frames.push_back(double(frame));
    series_[series].values.push_back(cell.present ? double(cell.value) : NAN);
}

bool RewritePacer::Due(std::chrono::steady_clock::time_point now) {
    if (written_ && now - last_ < interval_) return false;
    written_ = true;
    last_ = now;
    return true;
}

namespace {

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') out += ' ';
                else out += c;
        }
    }
    return out;
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string Coordinate(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Tick marks at 1, 2 or 5 times a power of ten, about `wanted` of them
// over [low, high], which widen to whole steps.
std::vector<double> NiceTicks(double* low, double* high, int wanted) {
    if (!(*high > *low)) {
        const double pad = std::fabs(*low) > 0 ? std::fabs(*low) * 0.1 : 1.0;
        *low -= pad;
        *high += pad;
    }
    const double rough = (*high - *low) / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    *low = std::floor(*low / step) * step;
    *high = std::ceil(*high / step) * step;
    std::vector<double> ticks;
    for (double t = *low; t <= *high + step * 1e-9; t += step) ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

// Colours that stay apart for common colour blindness.
const char* const kColours[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00",
                                "#56b4e9", "#000000", "#f0e442", "#999999", "#882255"};

}  // namespace

bool WritePlot(const std::string& path, const std::string& title, const std::vector<PlotSeries>& series, double fps,
               std::string* reason) {
    constexpr double kWidth = 800, kHeight = 400;
    constexpr double kLeft = 70, kRight = 190, kTop = 36, kBottom = 56;
    const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;

    double firstFrame = INFINITY, lastFrame = -INFINITY, low = INFINITY, high = -INFINITY;
    for (const PlotSeries& s : series)
        for (size_t i = 0; i < s.frames.size(); ++i) {
            firstFrame = std::min(firstFrame, s.frames[i]);
            lastFrame = std::max(lastFrame, s.frames[i]);
            if (std::isfinite(s.values[i])) {
                low = std::min(low, s.values[i]);
                high = std::max(high, s.values[i]);
            }
        }
    if (!std::isfinite(firstFrame)) firstFrame = lastFrame = 0;
    if (!std::isfinite(low)) low = high = 0;
    double t0 = firstFrame / fps, t1 = lastFrame / fps;
    const std::vector<double> xTicks = NiceTicks(&t0, &t1, 8);
    const std::vector<double> yTicks = NiceTicks(&low, &high, 6);
    const auto x = [&](double frame) { return kLeft + (frame / fps - t0) / (t1 - t0) * plotWidth; };
    const auto y = [&](double value) { return kTop + (high - value) / (high - low) * plotHeight; };

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"400\" viewBox=\"0 0 800 400\" "
           "font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"800\" height=\"400\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + Coordinate(kLeft) + "\" y=\"22\" font-size=\"14\" font-weight=\"bold\">" + XmlText(title) +
           "</text>\n";
    // Grid, ticks and their labels.
    svg += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    for (double t : xTicks) {
        const std::string px = Coordinate(kLeft + (t - t0) / (t1 - t0) * plotWidth);
        svg += "<line x1=\"" + px + "\" y1=\"" + Coordinate(kTop) + "\" x2=\"" + px + "\" y2=\"" +
               Coordinate(kTop + plotHeight) + "\"/>\n";
    }
    for (double v : yTicks)
        svg += "<line x1=\"" + Coordinate(kLeft) + "\" y1=\"" + Coordinate(y(v)) + "\" x2=\"" +
               Coordinate(kLeft + plotWidth) + "\" y2=\"" + Coordinate(y(v)) + "\"/>\n";
    svg += "</g>\n<g fill=\"#333333\">\n";
    for (double t : xTicks)
        svg += "<text x=\"" + Coordinate(kLeft + (t - t0) / (t1 - t0) * plotWidth) + "\" y=\"" +
               Coordinate(kTop + plotHeight + 18) + "\" text-anchor=\"middle\">" + Number(t) + "</text>\n";
    for (double v : yTicks)
        svg += "<text x=\"" + Coordinate(kLeft - 8) + "\" y=\"" + Coordinate(y(v) + 4) + "\" text-anchor=\"end\">" +
               Number(v) + "</text>\n";
    svg += "<text x=\"" + Coordinate(kLeft + plotWidth / 2) + "\" y=\"" + Coordinate(kHeight - 14) +
           "\" text-anchor=\"middle\">time (s) at " + Number(fps) + " frames per second</text>\n";
    svg += "<text transform=\"translate(18 " + Coordinate(kTop + plotHeight / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">value</text>\n</g>\n";
    svg += "<rect x=\"" + Coordinate(kLeft) + "\" y=\"" + Coordinate(kTop) + "\" width=\"" + Coordinate(plotWidth) +
           "\" height=\"" + Coordinate(plotHeight) + "\" fill=\"none\" stroke=\"#333333\"/>\n";

    // One line a series, broken where the channel was gone; a lone point
    // shows as a dot.
    for (size_t s = 0; s < series.size(); ++s) {
        const char* colour = kColours[s % (sizeof kColours / sizeof kColours[0])];
        svg += "<g stroke=\"" + std::string(colour) + "\" fill=\"" + colour + "\">\n";
        std::vector<std::pair<double, double>> run;
        auto flush = [&] {
            if (run.size() == 1) {
                svg += "<circle cx=\"" + Coordinate(run[0].first) + "\" cy=\"" + Coordinate(run[0].second) +
                       "\" r=\"2.5\"/>\n";
            } else if (run.size() > 1) {
                svg += "<polyline fill=\"none\" stroke-width=\"2\" points=\"";
                for (size_t i = 0; i < run.size(); ++i)
                    svg += (i ? " " : "") + Coordinate(run[i].first) + "," + Coordinate(run[i].second);
                svg += "\"/>\n";
            }
            run.clear();
        };
        const PlotSeries& one = series[s];
        for (size_t i = 0; i < one.frames.size(); ++i) {
            if (std::isfinite(one.values[i])) run.emplace_back(x(one.frames[i]), y(one.values[i]));
            else flush();
        }
        flush();
        // The legend entry.
        const double ly = kTop + 8 + 20 * double(s);
        svg += "<line x1=\"" + Coordinate(kLeft + plotWidth + 14) + "\" y1=\"" + Coordinate(ly) + "\" x2=\"" +
               Coordinate(kLeft + plotWidth + 38) + "\" y2=\"" + Coordinate(ly) + "\" stroke-width=\"3\"/>\n";
        svg += "<text x=\"" + Coordinate(kLeft + plotWidth + 44) + "\" y=\"" + Coordinate(ly + 4) +
               "\" stroke=\"none\" fill=\"#333333\">" + XmlText(one.label) + "</text>\n";
        svg += "</g>\n";
    }
    svg += "</svg>\n";

    // Written beside and renamed into place, so that a browser reloading
    // the file while frames run never sees half of it.
    const std::string partial = path + ".partial";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) {
        *reason = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(svg.data(), 1, svg.size(), out) == svg.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
        *reason = std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace tessark
