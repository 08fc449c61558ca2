// The plot's columns of values and the SVG chart.
#include "tools/tessark/ValuePlot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessark {

// Gathers channel values into a bounded number of frame columns and draws them as one SVG chart.
// PlotData turns a label into a series index and folds the cells added for it into buckets,
// merging or dropping buckets as frames go on; RewritePacer tells when another drawing is due.
// WritePlot takes the series, finds each one's finite extent, groups the extents into panels,
// fixes ticks and layout, and only then builds the SVG text, since margins and heights depend on
// the tick labels and the legend. SeriesOf must come before Add, which uses the index unchecked.
PlotData::PlotData(long windowFrames, long columns) : window_(windowFrames), columns_(std::max(columns, 1L)) {
    // Rounded up, so that the window fits in the columns: 1000 frames over 540 columns give (1000
    // + 539) / 540 = 2 frames a column. A window narrower than the columns gives 1.
    if (window_ > 0) span_ = std::max(1L, (window_ + columns_ - 1) / columns_);
}

// Series are only appended, never removed or reordered, so an index handed out stays good for the
// life of the object. Channels with equal labels share one series.
size_t PlotData::SeriesOf(const std::string& label) {
    for (size_t i = 0; i < series_.size(); ++i)
        if (series_[i].label == label) return i;
    series_.push_back(PlotSeries{label, {}});
    return series_.size() - 1;
}

// Halving an index gives the one Add would compute with the doubled span, as columns count from
// the same origin: at span 1 frames 6 and 7 have indices 6 and 7, at span 2 both have 3. Buckets
// are in column order, so comparing with the last merged one is enough.
void PlotData::Widen() {
    span_ *= 2;
    for (PlotSeries& s : series_) {
        std::deque<PlotBucket> merged;
        for (PlotBucket b : s.buckets) {
            b.index /= 2;
            if (merged.empty() || merged.back().index != b.index) {
                merged.push_back(b);
                continue;
            }
            PlotBucket& into = merged.back();
            into.last = b.last;
            if (b.finite) {
                // An earlier half without finite values still holds low and high 0, which must not
                // enter the minimum or maximum; the later half's values are taken as they are.
                into.low = into.finite ? std::min(into.low, b.low) : b.low;
                into.high = into.finite ? std::max(into.high, b.high) : b.high;
                into.finite = true;
            }
            into.nan = into.nan || b.nan;
            into.posInf = into.posInf || b.posInf;
            into.negInf = into.negInf || b.negInf;
        }
        s.buckets = std::move(merged);
    }
}

// Folds one cell into its series' current column. The origin, the span and the window move before
// the cell is looked at, so a frame in which the channel is gone still ages the older columns.
void PlotData::Add(size_t series, long frame, const ValueCell& cell) {
    if (origin_ < 0 || frame < origin_) origin_ = frame;
    // Without a window, the span doubles until the frame falls in a column: with origin 0 and 540
    // columns, frame 540 is one past the end at span 1, so the span becomes 2 and its index 270.
    if (window_ == 0) {
        while ((frame - origin_) / span_ >= columns_) Widen();
    } else if (frame > latest_) {
        latest_ = frame;
        // Every series, also those no longer added to, keeps the columns
        // that reach into this frame's window.
        const long first = frame - window_ + 1;
        // A column goes once its last frame lies before the window: with a window of 100, frame
        // 250 makes 151 the first one kept, so a column ending at 150 is dropped and one ending at
        // 151 stays whole.
        for (PlotSeries& s : series_)
            while (!s.buckets.empty() && s.buckets.front().last < first) s.buckets.pop_front();
    }
    if (!cell.present) return;
    const long index = (frame - origin_) / span_;
    std::deque<PlotBucket>& buckets = series_[series].buckets;
    // A column is made only when a value arrives for it, so a stretch without the channel leaves a
    // jump in the indices. WritePlot breaks the line at such a jump.
    if (buckets.empty() || buckets.back().index != index) buckets.push_back(PlotBucket{frame, frame, index});
    PlotBucket& b = buckets.back();
    b.last = frame;
    const double v = cell.value;
    // Non-finite values only set flags and never reach low and high; otherwise a single infinity
    // would make the panel's range infinite.
    if (std::isnan(v)) b.nan = true;
    else if (std::isinf(v)) (v > 0 ? b.posInf : b.negInf) = true;
    else {
        b.low = b.finite ? std::min(b.low, v) : v;
        b.high = b.finite ? std::max(b.high, v) : v;
        b.finite = true;
    }
}

// An interval that has passed exactly counts as due. A false answer leaves `last_` alone, so
// frequent calls don't push the next rewrite further away.
bool RewritePacer::Due(std::chrono::steady_clock::time_point now) {
    if (written_ && now - last_ < interval_) return false;
    written_ = true;
    last_ = now;
    return true;
}

namespace {

// Works byte by byte, which leaves UTF-8 sequences whole because their bytes are all 0x80 or
// above; the cast to unsigned keeps those from counting as control characters where char is
// signed.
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

// Text that is valid UTF-8: a byte that starts no sequence becomes U+FFFD,
// which XML readers take (they refuse the file otherwise).
std::string ValidUtf8(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte's high bits give the sequence's length, as 0xe2 gives 3; 0 marks a
        // continuation byte or another that cannot lead.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        // The length is checked against the end of the text before the loop reads the following
        // bytes. 0xc0 and 0xc1 could only begin overlong forms, and leads above 0xf4 would pass
        // U+10FFFF.
        bool whole = length > 0 && at + length <= text.size() && !(lead == 0xc0 || lead == 0xc1 || lead > 0xf4);
        for (size_t i = 1; whole && i < length; ++i) whole = (static_cast<unsigned char>(text[at + i]) & 0xc0) == 0x80;
        if (whole) {
            out.append(text, at, length);
            at += length;
        } else {
            // Only one byte is taken, so a good character right after a broken sequence survives:
            // 0xe2 followed by "A" becomes U+FFFD and "A".
            out += "\uFFFD";
            at += 1;
        }
    }
    return out;
}

// Six digits hide the rounding that adding up steps leaves: 0.30000000000000004 is written as 0.3.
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
// over [low, high], which widen to whole steps unless `widen` is false
// (then the ticks are those within).
std::vector<double> NiceTicks(double* low, double* high, int wanted, bool widen = true) {
    // A flat range is widened first, since the logarithm below and the callers' divisions need a
    // span above zero: 50 becomes 45 to 55, and 0 becomes -1 to 1.
    if (!(*high > *low)) {
        const double pad = std::fabs(*low) > 0 ? std::fabs(*low) * 0.1 : 1.0;
        *low -= pad;
        *high += pad;
    }
    const double rough = (*high - *low) / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // Takes the smallest round step not below the rough one. For 0 to 7.3 with 6 wanted, the rough
    // step is 1.22 and the power 1, so the step is 2; widened, the range is 0 to 8 with ticks at
    // 0, 2, 4, 6 and 8.
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    // The small tolerance keeps a tick that lies on the low end itself when the division comes out
    // a hair above a whole number.
    const double first = widen ? std::floor(*low / step) * step : std::ceil(*low / step - 1e-9) * step;
    const double last = widen ? std::ceil(*high / step) * step : *high;
    if (widen) {
        *low = first;
        *high = last;
    }
    std::vector<double> ticks;
    // Repeated adding drifts, so the end has a tolerance too, and a tick that should be zero is
    // set to it instead of being labelled with a tiny remainder.
    for (double t = first; t <= last + step * 1e-9; t += step) ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

// Eight colours that stay apart for common colour blindness, each in three
// dashes: 24 series told apart.
const char* const kColours[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                "#e69f00", "#56b4e9", "#000000", "#999999"};
const char* const kDashes[] = {"", "7 3", "2 2"};
constexpr size_t kColourCount = sizeof kColours / sizeof kColours[0];
constexpr size_t kDashCount = sizeof kDashes / sizeof kDashes[0];

// The colour changes with each series and the dash after every eight: series 8 has the first
// colour again with the second dash, and series 24 looks like series 0.
std::string StyleOf(size_t series, double width) {
    std::string style = "stroke=\"" + std::string(kColours[series % kColourCount]) + "\" stroke-width=\"" +
                        Number(width) + "\" fill=\"none\"";
    const char* dash = kDashes[(series / kColourCount) % kDashCount];
    if (*dash) style += " stroke-dasharray=\"" + std::string(dash) + "\"";
    return style;
}

// A series' finite values and whether any were NaN or infinite.
struct Extent {
    // Starts inverted, so that the first finite value becomes both ends.
    double low = INFINITY;
    double high = -INFINITY;
    // True once a finite value was seen; until then low and high are the infinities above and are
    // no range to use.
    bool any = false;
};

Extent ExtentOf(const PlotSeries& s) {
    Extent e;
    for (const PlotBucket& b : s.buckets)
        if (b.finite) {
            e.low = std::min(e.low, b.low);
            e.high = std::max(e.high, b.high);
            e.any = true;
        }
    return e;
}

// The panel of each series. A panel's range is from its least to its
// greatest value; each series that is not flat must span at least 1/100 of
// it, so that no line is pressed flat by another's. Widest first; a flat
// series (whose look no range changes) joins the first panel that stays
// within that for the others; series without a finite value the first.
constexpr double kMostRatio = 100;
// With this many panels no further one is opened, and a series joins an existing panel even when
// the ratio is exceeded.
constexpr size_t kMostPanels = 6;

// Places each series in turn and opens a panel when none takes it. With ranges 0 to 1000, 0 to 50
// and 0 to 5, the second joins the first (1000 is within 50 * 100), but the third gets its own
// panel, as 1000 is more than 5 * 100. The count is at least 1 even without values, which
// WritePlot relies on when it reads the last panel.
std::vector<size_t> PanelsOf(const std::vector<Extent>& extents, size_t* panelCount) {
    struct Panel {
        Extent range;
        double narrowest = INFINITY;   // the least span of its series that are not flat
    };
    std::vector<size_t> order(extents.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The -1 sorts series without finite values behind the flat ones, whose span is 0.
    const auto span = [&](size_t i) { return extents[i].any ? extents[i].high - extents[i].low : -1.0; };
    // Stable, so series of equal span keep their given order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return span(a) > span(b); });
    std::vector<Panel> panels;
    std::vector<size_t> panelOf(extents.size(), 0);
    for (size_t i : order) {
        if (!extents[i].any) continue;
        const double own = span(i);
        size_t chosen = panels.size();
        for (size_t p = 0; p < panels.size(); ++p) {
            const double range = std::max(panels[p].range.high, extents[i].high) - std::min(panels[p].range.low, extents[i].low);
            // A flat series leaves the narrowest span as it was. A panel holding only flat series
            // has an infinite one, so the ratio never keeps another series out.
            const double narrowest = own > 0 ? std::min(panels[p].narrowest, own) : panels[p].narrowest;
            if (!(range > narrowest * kMostRatio) || panels.size() >= kMostPanels) {
                chosen = p;
                break;
            }
        }
        if (chosen == panels.size()) panels.push_back(Panel{});
        Panel& panel = panels[chosen];
        panel.range.low = std::min(panel.range.low, extents[i].low);
        panel.range.high = std::max(panel.range.high, extents[i].high);
        panel.range.any = true;
        if (own > 0) panel.narrowest = std::min(panel.narrowest, own);
        panelOf[i] = chosen;
    }
    *panelCount = std::max<size_t>(panels.size(), 1);
    return panelOf;
}

// What a 12-pixel sans-serif text takes across, on the safe side.
double TextWidth(const std::string& text) { return double(DisplayWidth(text)) * 7.6; }

constexpr double kWidth = 800;
// The margins around the panels; the right one holds the legend. With the least left margin of 70,
// the plot is 800 - 70 - 190 = 540 pixels wide, one for each of PlotData::kColumns.
constexpr double kTop = 36, kBottom = 56, kRight = 190;
constexpr double kSinglePanel = 308, kStackedPanel = 150, kPanelGap = 16;
constexpr double kLegendStep = 18;
constexpr size_t kLegendColumns = 20;   // a longer name is shortened in its middle

}  // namespace

// Builds the whole chart in memory before touching the disk. `fps` divides the frame numbers and
// must not be zero; `reason` is set only when the result is false.
bool WritePlot(const std::string& path, const std::string& title, const std::vector<PlotSeries>& series, double fps,
               std::string* reason) {
    long firstFrame = 0, lastFrame = 0;
    bool anyFrame = false;
    bool anyNan = false, anyPosInf = false, anyNegInf = false;
    for (const PlotSeries& s : series)
        for (const PlotBucket& b : s.buckets) {
            // Columns holding nothing but NaN or infinities count as well, so the time axis also
            // covers frames that have only marks.
            firstFrame = anyFrame ? std::min(firstFrame, b.first) : b.first;
            lastFrame = anyFrame ? std::max(lastFrame, b.last) : b.last;
            anyFrame = true;
            anyNan = anyNan || b.nan;
            anyPosInf = anyPosInf || b.posInf;
            anyNegInf = anyNegInf || b.negInf;
        }
    std::vector<Extent> extents;
    for (const PlotSeries& s : series) extents.push_back(ExtentOf(s));
    size_t panelCount = 1;
    const std::vector<size_t> panelOf = PanelsOf(extents, &panelCount);

    // Each panel's value range and ticks.
    struct PanelLayout {
        double low = INFINITY, high = -INFINITY;
        std::vector<double> ticks;
        double top = 0, height = 0;
    };
    std::vector<PanelLayout> panels(panelCount);
    for (size_t s = 0; s < series.size(); ++s)
        if (extents[s].any) {
            panels[panelOf[s]].low = std::min(panels[panelOf[s]].low, extents[s].low);
            panels[panelOf[s]].high = std::max(panels[panelOf[s]].high, extents[s].high);
        }
    double widestTick = 0;
    for (PanelLayout& p : panels) {
        // A panel without finite values gets the range 0 to 0, which NiceTicks pads to -1 to 1, so
        // that its marks still have axes.
        if (!std::isfinite(p.low)) p.low = p.high = 0;
        p.ticks = NiceTicks(&p.low, &p.high, panelCount == 1 ? 6 : 4);
        for (double v : p.ticks) widestTick = std::max(widestTick, TextWidth(Number(v)));
    }
    // The tick labels end 8 px left of the panel and stay clear of the
    // axis title, which stands at x 18 turned upright.
    const double left = std::max(70.0, 34.0 + widestTick);
    const double plotWidth = kWidth - left - kRight;
    // The legend (and the key of the marks) stands beside the panels, which
    // grow to hold it, so that it never reaches the time axis's labels.
    const double legendHeight =
        8 + kLegendStep * double(series.size() + (anyNan || anyPosInf || anyNegInf ? 1 : 0));
    // The panels and their gaps together reach at least the legend's height: 20 series without
    // marks need 8 + 18 * 20 = 368 pixels, so two panels become (368 - 16) / 2 = 176 high instead
    // of 150.
    const double panelHeight =
        std::max(panelCount == 1 ? kSinglePanel : kStackedPanel,
                 (legendHeight - kPanelGap * double(panelCount - 1)) / double(panelCount));
    for (size_t p = 0; p < panelCount; ++p) {
        panels[p].top = kTop + double(p) * (panelHeight + kPanelGap);
        panels[p].height = panelHeight;
    }
    const double panelsBottom = panels.back().top + panelHeight;
    const double height = panelsBottom + kBottom;

    if (!anyFrame) firstFrame = lastFrame = 0;
    double t0 = double(firstFrame) / fps, t1 = double(lastFrame) / fps;
    // The time axis ends exactly at the first and last frame, without widening to whole steps. A
    // single frame has no span, so it is padded and widened, which also keeps x() from dividing by
    // zero.
    const std::vector<double> xTicks = NiceTicks(&t0, &t1, 8, t1 <= t0);
    const auto x = [&](double frame) { return left + (frame / fps - t0) / (t1 - t0) * plotWidth; };
    // SVG counts y downwards, so the highest value maps to the panel's top. NiceTicks has left
    // high above low, so the divisor is not zero.
    const auto y = [&](const PanelLayout& p, double value) {
        return p.top + (p.high - value) / (p.high - p.low) * p.height;
    };

    const std::string w = Number(kWidth), h = Number(std::ceil(height));
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
           " " + h + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + Coordinate(left) + "\" y=\"22\" font-size=\"14\" font-weight=\"bold\">" +
           XmlText(ValidUtf8(title)) + "</text>\n";
    // The grid and frames are written before the series because SVG paints in document order, and
    // the lines have to lie on top.
    for (const PanelLayout& p : panels) {
        svg += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
        for (double t : xTicks) {
            const std::string px = Coordinate(left + (t - t0) / (t1 - t0) * plotWidth);
            svg += "<line x1=\"" + px + "\" y1=\"" + Coordinate(p.top) + "\" x2=\"" + px + "\" y2=\"" +
                   Coordinate(p.top + p.height) + "\"/>\n";
        }
        for (double v : p.ticks)
            svg += "<line x1=\"" + Coordinate(left) + "\" y1=\"" + Coordinate(y(p, v)) + "\" x2=\"" +
                   Coordinate(left + plotWidth) + "\" y2=\"" + Coordinate(y(p, v)) + "\"/>\n";
        svg += "</g>\n<g fill=\"#333333\">\n";
        for (double v : p.ticks)
            svg += "<text x=\"" + Coordinate(left - 8) + "\" y=\"" + Coordinate(y(p, v) + 4) +
                   "\" text-anchor=\"end\">" + Number(v) + "</text>\n";
        svg += "</g>\n<rect class=\"panel\" x=\"" + Coordinate(left) + "\" y=\"" + Coordinate(p.top) + "\" width=\"" +
               Coordinate(plotWidth) + "\" height=\"" + Coordinate(p.height) + "\" fill=\"none\" stroke=\"#333333\"/>\n";
    }
    svg += "<g fill=\"#333333\">\n";
    for (double t : xTicks)
        svg += "<text x=\"" + Coordinate(left + (t - t0) / (t1 - t0) * plotWidth) + "\" y=\"" +
               Coordinate(panelsBottom + 18) + "\" text-anchor=\"middle\">" + Number(t) + "</text>\n";
    svg += "<text x=\"" + Coordinate(left + plotWidth / 2) + "\" y=\"" + Coordinate(panelsBottom + 42) +
           "\" text-anchor=\"middle\">time (s) at " + Number(fps) + " frames per second</text>\n";
    svg += "<text transform=\"translate(18 " + Coordinate(kTop + (panelsBottom - kTop) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">value</text>\n</g>\n";

    // Each series: per run of adjacent columns with finite values, the band
    // between the least and the greatest value (a line where they meet);
    // a lone column a dot. NaN marked at the panel's foot, +inf at its head,
    // -inf at its foot, each run of such columns once.
    for (size_t s = 0; s < series.size(); ++s) {
        const PanelLayout& p = panels[panelOf[s]];
        const char* colour = kColours[s % kColourCount];
        const std::deque<PlotBucket>& buckets = series[s].buckets;
        // The middle of the frames the column really got values from, so frames 4 to 7 are drawn
        // at 5.5. A last column that is still filling is placed by what it has so far.
        const auto centre = [&](const PlotBucket& b) { return x(0.5 * double(b.first + b.last)); };
        svg += "<g>\n";
        for (size_t start = 0; start < buckets.size();) {
            if (!buckets[start].finite) {
                ++start;
                continue;
            }
            // A run ends at a column without finite values or at a jump in the index: indices 3, 4
            // and 6 give the runs 3 to 4 and 6, so no line crosses a gap.
            size_t end = start + 1;
            while (end < buckets.size() && buckets[end].finite && buckets[end].index == buckets[end - 1].index + 1) ++end;
            bool flat = true;
            for (size_t i = start; i < end; ++i) flat = flat && buckets[i].low == buckets[i].high;
            if (end - start == 1 && flat) {
                svg += "<circle cx=\"" + Coordinate(centre(buckets[start])) + "\" cy=\"" +
                       Coordinate(y(p, buckets[start].high)) + "\" r=\"2.5\" fill=\"" + colour + "\"/>\n";
            } else {
                std::string highs, lows;
                for (size_t i = start; i < end; ++i) {
                    const std::string cx = Coordinate(centre(buckets[i]));
                    highs += (i > start ? " " : "") + cx + "," + Coordinate(y(p, buckets[i].high));
                    lows += (i > start ? " " : "") + cx + "," + Coordinate(y(p, buckets[i].low));
                }
                if (!flat) {
                    // The outline runs along the greatest values to the right and back along the
                    // least values to the left, which makes one closed shape.
                    std::string band = highs;
                    for (size_t i = end; i-- > start;)
                        band += " " + Coordinate(centre(buckets[i])) + "," + Coordinate(y(p, buckets[i].low));
                    svg += "<polygon points=\"" + band + "\" fill=\"" + colour + "\" fill-opacity=\"0.2\" stroke=\"none\"/>\n";
                    svg += "<polyline points=\"" + lows + "\" " + StyleOf(s, 1.5) + "/>\n";
                }
                svg += "<polyline points=\"" + highs + "\" " + StyleOf(s, flat ? 2 : 1.5) + "/>\n";
            }
            start = end;
        }
        // Walks the columns once for the flag it is given. `shape` holds path steps relative to
        // the mark's point, so the same code draws the cross and both triangles. A column with
        // finite values too gets its mark besides its line.
        const auto marks = [&](bool PlotBucket::*flag, double markY, const char* shape) {
            for (size_t start = 0; start < buckets.size();) {
                if (!(buckets[start].*flag)) {
                    ++start;
                    continue;
                }
                size_t end = start + 1;
                while (end < buckets.size() && buckets[end].*flag && buckets[end].index == buckets[end - 1].index + 1) ++end;
                const double x0 = centre(buckets[start]), x1 = centre(buckets[end - 1]);
                // A longer run gets a bar from its first column to its last, with the mark at its
                // start only.
                if (end - start > 1)
                    svg += "<line x1=\"" + Coordinate(x0) + "\" y1=\"" + Coordinate(markY) + "\" x2=\"" + Coordinate(x1) +
                           "\" y2=\"" + Coordinate(markY) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
                svg += "<path class=\"mark\" d=\"M" + Coordinate(x0) + "," + Coordinate(markY) + " " + shape + "\" fill=\"" +
                       colour + "\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n";
                start = end;
            }
        };
        // The offsets keep the marks inside the panel: the cross reaches 4 pixels around a point 5
        // above the foot, and the triangles' tips stop 2 pixels short of the edge.
        marks(&PlotBucket::nan, p.top + p.height - 5, "m-4,-4 l8,8 m0,-8 l-8,8");
        marks(&PlotBucket::posInf, p.top + 3, "m0,-1 l-4,7 h8 z");
        marks(&PlotBucket::negInf, p.top + p.height - 3, "m0,1 l-4,-7 h8 z");
        // The legend entry; the whole label in its tooltip.
        const double ly = kTop + 8 + kLegendStep * double(s);
        svg += "<line x1=\"" + Coordinate(left + plotWidth + 14) + "\" y1=\"" + Coordinate(ly) + "\" x2=\"" +
               Coordinate(left + plotWidth + 40) + "\" y2=\"" + Coordinate(ly) + "\" " + StyleOf(s, 3) + "/>\n";
        // Repaired first, then shortened, and escaped last: shortening escaped text could cut
        // through an entity such as &amp;.
        const std::string label = ValidUtf8(series[s].label);
        svg += "<text x=\"" + Coordinate(left + plotWidth + 46) + "\" y=\"" + Coordinate(ly + 4) + "\" fill=\"#333333\"><title>" +
               XmlText(label) + "</title>" + XmlText(ShortenedMiddle(label, kLegendColumns)) + "</text>\n";
        svg += "</g>\n";
    }
    // Takes the extra row below the last entry that legendHeight added under the same condition.
    if (anyNan || anyPosInf || anyNegInf) {
        std::string key;
        if (anyNan) key += "\u00d7 NaN  ";
        if (anyPosInf) key += "\u25b2 inf  ";
        if (anyNegInf) key += "\u25bc -inf";
        svg += "<text x=\"" + Coordinate(left + plotWidth + 14) + "\" y=\"" +
               Coordinate(kTop + 12 + kLegendStep * double(series.size())) + "\" fill=\"#333333\">" + key + "</text>\n";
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
    // Closing flushes what is still buffered, so a full disk may show only here. It is done even
    // after a short write, so that the stream is never left open.
    const bool closed = std::fclose(out) == 0;
    // The rename is tried only after a complete write and close, so on a failed write the earlier
    // chart stays in place.
    if (!written || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
        *reason = std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace tessark
