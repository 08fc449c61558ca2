// The runner of tessark_bench: the comparisons, then the Google Benchmark
// cases, then the report on stdout and, with --json, in a file.
#include "bench/Harness.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace bench {
namespace {

struct BenchmarkPair {
    std::string name, figureCase, floorCase;
    double target;
    double figureItems, floorItems;
};

std::vector<Comparison>& Comparisons() {
    static std::vector<Comparison> all;
    return all;
}
std::vector<BenchmarkPair>& Pairs() {
    static std::vector<BenchmarkPair> all;
    return all;
}

struct Options {
    std::string filter;  // a part of the names to run (case ignored); empty for all
    std::string json;
    std::string markdown;
    std::vector<std::string> compare;  // two JSON reports
    std::vector<std::string> combine;  // the JSON reports of several runs
    int rounds = 7;
    double sliceMs = 30;
    int repetitions = 5;  // of the Google Benchmark cases
    int channels = 100000;  // the large count of the frame figures
    bool list = false;
};
Options options;

// One line of the report.
struct Result {
    std::string name, figureLabel, floorLabel;
    Unit unit = Unit::Nanoseconds;
    double target = 0;
    std::vector<double> figureSamples, floorSamples;
    double figure = 0, floor = 0, ratio = 0;
    bool hasFloor = true;
    std::string error;  // why the comparison could not be measured
    std::vector<double> runRatios;  // a combined report's: each run's ratio
};

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The lowest and highest of the samples.
struct Spread {
    double low = NAN, high = NAN;
};
Spread SpreadOf(const std::vector<double>& v) {
    if (v.empty()) return {};
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return {*low, *high};
}

// The spread of a comparison's ratio: each round's figure over the same
// round's floor.
Spread RatioSpread(const std::vector<double>& figures, const std::vector<double>& floors) {
    std::vector<double> ratios;
    for (size_t i = 0; i < figures.size() && i < floors.size(); ++i) ratios.push_back(figures[i] / floors[i]);
    return SpreadOf(ratios);
}

bool Matches(const std::string& name) {
    if (options.filter.empty()) return true;
    auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(name).find(lower(options.filter)) != std::string::npos;
}

const char* UnitName(Unit unit) {
    switch (unit) {
        case Unit::Nanoseconds: return "ns";
        case Unit::Microseconds: return "us";
        case Unit::Milliseconds: return "ms";
        case Unit::Kilobytes: return "KB";
    }
    return "";
}

// Samples are nanoseconds (or kilobytes); shown in the comparison's unit.
double Shown(double value, Unit unit) {
    switch (unit) {
        case Unit::Microseconds: return value / 1e3;
        case Unit::Milliseconds: return value / 1e6;
        default: return value;
    }
}

// Times are shown in the unit that suits their size, kilobytes as such.
std::string FormatValue(double value, Unit unit) {
    const char* name = "KB";
    double shown = value;
    if (unit != Unit::Kilobytes) {
        static const struct { double scale; const char* name; } scales[] = {
            {1e9, "s"}, {1e6, "ms"}, {1e3, "us"}, {1, "ns"}};
        for (const auto& s : scales) {
            if (value >= s.scale || s.scale == 1) {
                shown = value / s.scale;
                name = s.name;
                break;
            }
        }
    }
    char text[32];
    const int digits = shown >= 100 ? 0 : shown >= 10 ? 1 : 2;
    std::snprintf(text, sizeof text, "%.*f %s", digits, shown, name);
    return text;
}

void PrintResult(const Result& r) {
    if (!r.error.empty()) {
        std::printf("%-48s FAILED: %s\n", r.name.c_str(), r.error.c_str());
        std::fflush(stdout);
        return;
    }
    char ratio[16] = "";
    char target[24] = "";
    const char* verdict = "";
    if (r.hasFloor) std::snprintf(ratio, sizeof ratio, "%.2f", r.ratio);
    if (r.hasFloor && r.target > 0) {
        std::snprintf(target, sizeof target, "<= %.2f", r.target);
        verdict = r.ratio <= r.target ? "meets" : "MISSES";
    }
    std::printf("%-48s %12s  %12s  %6s  %-8s %s\n", r.name.c_str(), FormatValue(r.figure, r.unit).c_str(),
                r.hasFloor ? FormatValue(r.floor, r.unit).c_str() : "-", ratio, target, verdict);
    std::printf("    %s  |  %s\n", r.figureLabel.c_str(), r.hasFloor ? r.floorLabel.c_str() : "(no floor)");
    std::fflush(stdout);
}

Result RunComparison(const Comparison& c) {
    Result r{c.name, c.figureLabel, c.floorLabel, c.unit, c.target, {}, {}, 0, 0, 0, true, "", {}};
    const int rounds = c.rounds > 0 ? c.rounds : options.rounds;
    try {
        Sides sides = c.setup();
        for (int round = 0; round < rounds; ++round) {
            // Figure first in even rounds, floor first in odd ones.
            if (round % 2 == 0) {
                r.figureSamples.push_back(sides.figure());
                r.floorSamples.push_back(sides.floor());
            } else {
                r.floorSamples.push_back(sides.floor());
                r.figureSamples.push_back(sides.figure());
            }
        }
        // The fixtures go here, before the next comparison's are made.
    } catch (const std::exception& e) {
        r.error = e.what();
        return r;
    }
    r.figure = Median(r.figureSamples);
    r.floor = Median(r.floorSamples);
    r.ratio = r.figure / r.floor;
    return r;
}

// Collects the repetitions of the Google Benchmark cases, in nanoseconds.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    std::map<std::string, std::vector<double>> samples;
    std::vector<std::string> order;

    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (!samples.count(name)) order.push_back(name);
            const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            samples[name].push_back(ns);
        }
    }
};

Unit UnitFor(double ns) {
    return ns >= 1e7 ? Unit::Milliseconds : ns >= 1e4 ? Unit::Microseconds : Unit::Nanoseconds;
}

// Which Google Benchmark cases the filter selects: those of the pairs whose
// name matches (every pair without a filter); a case no pair uses is not run.
std::string BenchmarkFilter() {
    std::string regex;
    for (const BenchmarkPair& p : Pairs()) {
        if (!Matches(p.name)) continue;
        for (const std::string* c : {&p.figureCase, &p.floorCase}) {
            if (!regex.empty()) regex += "|";
            // A case with a fixed count is named with "/iterations:N" after it.
            regex += "^" + *c + "(/iterations:[0-9]+)?$";
        }
    }
    return regex;  // empty: none of them
}

std::vector<Result> RunBenchmarkCases(const char* program) {
    std::vector<Result> results;
    if (BenchmarkFilter().empty()) return results;
    const std::string filter = "--benchmark_filter=" + BenchmarkFilter();
    const std::string repetitions = "--benchmark_repetitions=" + std::to_string(options.repetitions);
    std::vector<std::string> args = {program, filter, repetitions, "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    int argc = int(argv.size());
    benchmark::Initialize(&argc, argv.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<std::string> shown;
    for (const BenchmarkPair& p : Pairs()) {
        if (!Matches(p.name)) continue;
        if (!reporter.samples.count(p.figureCase) || !reporter.samples.count(p.floorCase)) {
            // A renamed case or one that stopped with an error: said, not left out.
            Result r{p.name, p.figureCase, p.floorCase, Unit::Nanoseconds, p.target, {}, {}, 0, 0, 0, true, "", {}};
            r.error = "no result of " + (reporter.samples.count(p.figureCase) ? p.floorCase : p.figureCase);
            PrintResult(r);
            results.push_back(r);
            continue;
        }
        Result r{p.name, p.figureCase, p.floorCase, Unit::Nanoseconds, p.target, reporter.samples[p.figureCase],
                 reporter.samples[p.floorCase], 0, 0, 0, true, "", {}};
        for (double& t : r.figureSamples) t /= p.figureItems;
        for (double& t : r.floorSamples) t /= p.floorItems;
        r.figure = Median(r.figureSamples);
        r.floor = Median(r.floorSamples);
        r.ratio = r.figure / r.floor;
        r.unit = UnitFor(r.floor);
        PrintResult(r);
        results.push_back(r);
        shown.push_back(p.figureCase);
        shown.push_back(p.floorCase);
    }
    // Cases no pair names are reported alone.
    for (const std::string& name : reporter.order) {
        if (std::find(shown.begin(), shown.end(), name) != shown.end()) continue;
        Result r{name, name, "", Unit::Nanoseconds, 0, reporter.samples[name], {}, 0, 0, 0, false, "", {}};
        r.figure = Median(r.figureSamples);
        r.unit = UnitFor(r.figure);
        PrintResult(r);
        results.push_back(r);
    }
    return results;
}

// Which Lua the program runs: LuaJIT's `jit.version`, or the release of the
// Lua library.
std::string LuaBackend() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "return jit and jit.version or nil");
    std::string name = lua_isstring(L, -1) ? lua_tostring(L, -1) : LUA_RELEASE;
    lua_close(L);
    return name;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string JsonSamples(const std::vector<double>& samples, Unit unit) {
    std::string out = "[";
    for (size_t i = 0; i < samples.size(); ++i) out += (i ? ", " : "") + JsonNumber(Shown(samples[i], unit));
    return out + "]";
}

bool WriteJson(const std::string& path, const std::string& backend, const std::vector<Result>& results) {
    std::ostringstream os;
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    os << "{\n  \"lua\": " << JsonString(backend) << ",\n  \"date\": " << JsonString(when);
    // A combined report's rounds are its runs'.
    if (options.combine.empty())
        os << ",\n  \"rounds\": " << options.rounds << ",\n  \"slice_ms\": " << JsonNumber(options.sliceMs);
    else
        os << ",\n  \"runs\": " << options.combine.size();
    os << ",\n  \"context\": {";
    bool first = true;
    for (const auto& [key, value] : Context()) {
        os << (first ? "" : ",") << "\n    " << JsonString(key) << ": " << JsonString(value);
        first = false;
    }
    os << "\n  },\n  \"figures\": [";
    for (size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        os << (i ? "," : "") << "\n    {\"name\": " << JsonString(r.name) << ", \"unit\": " << JsonString(UnitName(r.unit));
        if (!r.error.empty()) {
            os << ", \"error\": " << JsonString(r.error) << "}";
            continue;
        }
        os
           << ",\n     \"figure\": " << JsonString(r.figureLabel) << ", \"value\": " << JsonNumber(Shown(r.figure, r.unit));
        if (r.hasFloor) {
            os << ",\n     \"floor\": " << JsonString(r.floorLabel)
               << ", \"floor_value\": " << JsonNumber(Shown(r.floor, r.unit)) << ", \"ratio\": " << JsonNumber(r.ratio);
            const Spread spread = RatioSpread(r.figureSamples, r.floorSamples);
            os << ", \"ratio_spread\": [" << JsonNumber(spread.low) << ", " << JsonNumber(spread.high) << "]";
            if (!r.runRatios.empty()) os << ", \"run_ratios\": " << JsonSamples(r.runRatios, Unit::Nanoseconds);
        } else {
            os << ",\n     \"floor\": null, \"floor_value\": null, \"ratio\": null";
        }
        if (r.hasFloor && r.target > 0)
            os << ", \"target\": " << JsonNumber(r.target) << ", \"meets\": " << (r.ratio <= r.target ? "true" : "false");
        else
            os << ", \"target\": null, \"meets\": null";
        os << ",\n     \"samples\": " << JsonSamples(r.figureSamples, r.unit)
           << ", \"floor_samples\": " << JsonSamples(r.floorSamples, r.unit) << "}";
    }
    os << "\n  ]\n}\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << os.str();
    return bool(out.flush());
}

// The report as a Markdown table (for bench/README.md).
bool WriteMarkdown(const std::string& path, const std::string& backend, const std::vector<Result>& results) {
    std::ostringstream os;
    os << "Lua: " << backend << "\n\n";
    const bool combined = std::any_of(results.begin(), results.end(), [](const Result& r) { return !r.runRatios.empty(); });
    os << "| figure | measured | value | floor | floor value | ratio (lowest–highest round) |"
       << (combined ? " each run's ratio |" : "") << " target |\n";
    os << "|---|---|---|---|---|---|---|" << (combined ? "---|" : "") << "\n";
    for (const Result& r : results) {
        if (!r.error.empty()) {
            os << "| " << r.name << " | failed: " << r.error << " | | | | |" << (combined ? " |" : "") << " |\n";
            continue;
        }
        char ratio[48] = "", target[32] = "";
        if (r.hasFloor) {
            const Spread spread = RatioSpread(r.figureSamples, r.floorSamples);
            std::snprintf(ratio, sizeof ratio, "%.2f (%.2f–%.2f)", r.ratio, spread.low, spread.high);
        }
        std::string runs;
        for (double runRatio : r.runRatios) {
            char one[16];
            std::snprintf(one, sizeof one, "%s%.2f", runs.empty() ? "" : ", ", runRatio);
            runs += one;
        }
        if (r.hasFloor && r.target > 0)
            std::snprintf(target, sizeof target, "<= %.2f (%s)", r.target, r.ratio <= r.target ? "meets" : "misses");
        os << "| " << r.name << " | " << r.figureLabel << " | " << FormatValue(r.figure, r.unit) << " | "
           << (r.hasFloor ? r.floorLabel : "") << " | " << (r.hasFloor ? FormatValue(r.floor, r.unit) : "") << " | "
           << ratio << " | " << (combined ? runs + " | " : "") << target << " |\n";
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << os.str();
    return bool(out.flush());
}

// What --compare reads back from a JSON report of this program: the
// backend, and each figure's name, unit and value.
struct ReadFigure {
    std::string name, unit;
    double value = NAN;
    std::vector<double> samples;  // the rounds' values
    // What --combine reads besides.
    std::string figureLabel, floorLabel, error;
    double floorValue = NAN, ratio = NAN, target = NAN;
    std::vector<double> floorSamples;
};

// The JSON string starting at `at` (its opening quote); `at` moves past it.
std::string ReadJsonString(const std::string& text, size_t& at) {
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        out += text[at];
    }
    ++at;
    return out;
}

// The string or number after `"key": ` from `at` on, before `end`.
bool FindField(const std::string& text, size_t at, size_t end, const char* key, std::string* str, double* num) {
    const std::string pattern = std::string("\"") + key + "\": ";
    size_t pos = text.find(pattern, at);
    if (pos == std::string::npos || pos >= end) return false;
    pos += pattern.size();
    if (str) {
        if (text[pos] != '"') return false;
        *str = ReadJsonString(text, pos);
    } else {
        *num = std::strtod(text.c_str() + pos, nullptr);
        if (text.compare(pos, 4, "null") == 0) *num = NAN;
    }
    return true;
}

// The numbers of the array after `"key": ` from `at` on, before `end`.
std::vector<double> FindNumbers(const std::string& text, size_t at, size_t end, const char* key) {
    std::vector<double> numbers;
    const std::string pattern = std::string("\"") + key + "\": [";
    size_t pos = text.find(pattern, at);
    if (pos == std::string::npos || pos >= end) return numbers;
    pos += pattern.size();
    while (pos < end && text[pos] != ']') {
        char* stop = nullptr;
        const double n = std::strtod(text.c_str() + pos, &stop);
        const size_t next = size_t(stop - text.c_str());
        if (next == pos) break;  // not a number: the array ends here
        numbers.push_back(n);
        pos = next;
        while (pos < end && (text[pos] == ',' || text[pos] == ' ')) ++pos;
    }
    return numbers;
}

bool ReadReport(const std::string& path, std::string* backend, std::vector<ReadFigure>* figures) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (!in || !FindField(text, 0, text.size(), "lua", backend, nullptr)) return false;
    const std::string start = "{\"name\": ";
    for (size_t at = text.find(start); at != std::string::npos;) {
        const size_t next = text.find(start, at + 1);
        const size_t end = next == std::string::npos ? text.size() : next;
        ReadFigure f;
        FindField(text, at, end, "name", &f.name, nullptr);
        FindField(text, at, end, "unit", &f.unit, nullptr);
        FindField(text, at, end, "value", nullptr, &f.value);
        f.samples = FindNumbers(text, at, end, "samples");
        FindField(text, at, end, "error", &f.error, nullptr);
        FindField(text, at, end, "figure", &f.figureLabel, nullptr);
        FindField(text, at, end, "floor", &f.floorLabel, nullptr);
        FindField(text, at, end, "floor_value", nullptr, &f.floorValue);
        FindField(text, at, end, "ratio", nullptr, &f.ratio);
        FindField(text, at, end, "target", nullptr, &f.target);
        f.floorSamples = FindNumbers(text, at, end, "floor_samples");
        figures->push_back(f);
        at = next;
    }
    return true;
}

// Prints the figures of two reports side by side as a Markdown table, with
// how many times the second's value fits in the first's, and whether the
// change is beyond the spread: the two reports' rounds do not overlap
// (every round of one below every round of the other).
int CompareReports(const std::string& first, const std::string& second) {
    std::string nameA, nameB;
    std::vector<ReadFigure> a, b;
    if (!ReadReport(first, &nameA, &a) || !ReadReport(second, &nameB, &b)) {
        std::fprintf(stderr, "tessark_bench: cannot read %s or %s\n", first.c_str(), second.c_str());
        return 1;
    }
    std::printf("| figure | %s | %s | %s / %s | beyond the spread |\n|---|---|---|---|---|\n", nameA.c_str(),
                nameB.c_str(), nameA.c_str(), nameB.c_str());
    for (const ReadFigure& fa : a) {
        auto fb = std::find_if(b.begin(), b.end(), [&](const ReadFigure& f) { return f.name == fa.name; });
        if (fb == b.end() || fb->unit != fa.unit) continue;
        // Back to nanoseconds (or kilobytes) for the usual formatting.
        const Unit unit = fa.unit == "KB" ? Unit::Kilobytes : Unit::Nanoseconds;
        const double scale = fa.unit == "us" ? 1e3 : fa.unit == "ms" ? 1e6 : 1;
        const Spread sa = SpreadOf(fa.samples), sb = SpreadOf(fb->samples);
        const char* beyond = std::isnan(sa.low) || std::isnan(sb.low) ? "?"
                             : sa.high < sb.low                      ? "yes, lower"
                             : sb.high < sa.low                      ? "yes, higher"
                                                                     : "no";
        std::printf("| %s | %s | %s | %.2f | %s |\n", fa.name.c_str(), FormatValue(fa.value * scale, unit).c_str(),
                    FormatValue(fb->value * scale, unit).c_str(), fa.value / fb->value, beyond);
    }
    return 0;
}

// Back from a report's unit to what a Result holds: nanoseconds, or kilobytes.
double FromShown(double value, const std::string& unit) {
    return unit == "us" ? value * 1e3 : unit == "ms" ? value * 1e6 : value;
}

Unit UnitNamed(const std::string& name) {
    return name == "us" ? Unit::Microseconds : name == "ms" ? Unit::Milliseconds : name == "KB" ? Unit::Kilobytes
                                                                                                : Unit::Nanoseconds;
}

// Several runs' reports as one, in the first report's order: each figure's
// ratio is the median of the runs' ratios and its value and floor the
// medians of theirs; its rounds are all the runs' rounds (so the spread is
// the lowest and highest round of any run). A time may be shown in another
// unit in each run. A figure that failed in a run, or is missing from one,
// is reported failed.
bool CombineReports(const std::vector<std::string>& paths, std::string* backend, std::vector<Result>* results) {
    std::vector<std::vector<ReadFigure>> runs(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string name;
        if (!ReadReport(paths[i], &name, &runs[i])) {
            std::fprintf(stderr, "tessark_bench: cannot read %s\n", paths[i].c_str());
            return false;
        }
        if (i == 0) *backend = name;
        else if (name != *backend) {
            std::fprintf(stderr, "tessark_bench: %s is of %s, not %s\n", paths[i].c_str(), name.c_str(), backend->c_str());
            return false;
        }
    }
    for (const ReadFigure& first : runs[0]) {
        Result r;
        r.name = first.name;
        r.figureLabel = first.figureLabel;
        r.floorLabel = first.floorLabel;
        r.unit = UnitNamed(first.unit);
        r.target = std::isnan(first.target) ? 0 : first.target;
        r.hasFloor = !first.floorLabel.empty();
        std::vector<double> figures, floors;
        for (size_t i = 0; i < runs.size() && r.error.empty(); ++i) {
            auto f = std::find_if(runs[i].begin(), runs[i].end(), [&](const ReadFigure& g) { return g.name == r.name; });
            if (f == runs[i].end()) r.error = "not in " + paths[i];
            else if (!f->error.empty()) r.error = f->error;
            else if ((f->unit == "KB") != (first.unit == "KB")) r.error = "another kind of figure in " + paths[i];
            if (!r.error.empty()) break;
            figures.push_back(FromShown(f->value, f->unit));
            for (double v : f->samples) r.figureSamples.push_back(FromShown(v, f->unit));
            if (!r.hasFloor) continue;
            floors.push_back(FromShown(f->floorValue, f->unit));
            r.runRatios.push_back(f->ratio);
            for (double v : f->floorSamples) r.floorSamples.push_back(FromShown(v, f->unit));
        }
        if (r.error.empty()) {
            r.figure = Median(figures);
            if (r.hasFloor) {
                r.floor = Median(floors);
                r.ratio = Median(r.runRatios);
            }
        }
        results->push_back(std::move(r));
    }
    return true;
}

void Usage() {
    std::printf(
        "usage: tessark_bench [--filter TEXT] [--rounds N] [--slice-ms MS] [--repetitions N] [--json FILE] [--list]\n"
        "  --filter TEXT    only the figures whose name holds TEXT (case ignored)\n"
        "  --rounds N       samples per side of a comparison (default 7)\n"
        "  --slice-ms MS    the length of one timed sample (default 30)\n"
        "  --repetitions N  repetitions of the Google Benchmark cases (default 5)\n"
        "  --channels N     the large count of the frame figures (default 100000; lowered to fit memory)\n"
        "  --json FILE      also write the figures as JSON\n"
        "  --markdown FILE  also write them as a Markdown table\n"
        "  --compare A B    print two JSON reports side by side (Markdown) and stop\n"
        "  --combine A B C... the JSON reports of several runs as one (with --json, --markdown) and stop\n"
        "  --list           list the figures and stop\n");
}

bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tessark_bench: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") {
            Usage();
            std::exit(0);
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--filter") {
            if (!(v = value("--filter"))) return false;
            options.filter = v;
        } else if (arg == "--compare") {
            if (i + 2 >= argc) {
                std::fprintf(stderr, "tessark_bench: --compare needs two JSON files\n");
                return false;
            }
            options.compare = {argv[i + 1], argv[i + 2]};
            i += 2;
        } else if (arg == "--combine") {
            // The files run to the end or to the next option.
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) options.combine.push_back(argv[++i]);
            if (options.combine.size() < 2) {
                std::fprintf(stderr, "tessark_bench: --combine needs at least two JSON files\n");
                return false;
            }
        } else if (arg == "--markdown") {
            if (!(v = value("--markdown"))) return false;
            options.markdown = v;
        } else if (arg == "--json") {
            if (!(v = value("--json"))) return false;
            options.json = v;
        } else if (arg == "--channels") {
            if (!(v = value("--channels"))) return false;
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (*end != '\0' || n < 1000 || n > 1000000) {
                std::fprintf(stderr, "tessark_bench: --channels takes a number from 1000 to 1000000\n");
                return false;
            }
            options.channels = int(n);
        } else if (arg == "--rounds" || arg == "--repetitions" || arg == "--slice-ms") {
            if (!(v = value(arg.c_str()))) return false;
            char* end = nullptr;
            const double n = std::strtod(v, &end);
            if (*end != '\0' || !(n >= 1) || n > 1000) {
                std::fprintf(stderr, "tessark_bench: %s takes a number from 1 to 1000\n", arg.c_str());
                return false;
            }
            if ((arg == "--rounds" || arg == "--repetitions") && n < 3) {
                // A figure's spread needs at least three samples.
                std::fprintf(stderr, "tessark_bench: %s takes a number from 3 to 1000\n", arg.c_str());
                return false;
            }
            if (arg == "--rounds") options.rounds = int(n);
            else if (arg == "--repetitions") options.repetitions = int(n);
            else options.sliceMs = n;
        } else {
            std::fprintf(stderr, "tessark_bench: unknown option %s\n", arg.c_str());
            Usage();
            return false;
        }
    }
    return true;
}

}  // namespace

int FrameChannelCount() { return options.channels; }

std::map<std::string, std::string>& Context() {
    static std::map<std::string, std::string> context;
    return context;
}

bool Register(Comparison comparison) {
    Comparisons().push_back(std::move(comparison));
    return true;
}

bool PairBenchmarks(const std::string& name, const std::string& figureCase, const std::string& floorCase,
                    double target, double figureItems, double floorItems) {
    Pairs().push_back({name, figureCase, floorCase, target, figureItems, floorItems});
    return true;
}

OpTimer::OpTimer(std::function<void(int64_t)> body, double opsPerCall)
    : body_(std::move(body)), opsPerCall_(opsPerCall) {}

double OpTimer::operator()() {
    const double sliceNs = options.sliceMs * 1e6;
    if (n_ == 0) {
        // Grow n until a run takes a tenth of the slice, then scale to the slice.
        int64_t n = 1;
        for (;;) {
            const int64_t start = NowNs();
            body_(n);
            const double elapsed = double(NowNs() - start);
            if (elapsed >= sliceNs / 10 || n >= (int64_t(1) << 40)) {
                n_ = std::max<int64_t>(1, int64_t(double(n) * sliceNs / std::max(elapsed, 1.0)));
                break;
            }
            n *= elapsed < sliceNs / 1000 ? 100 : 10;
        }
        body_(n_);  // warm-up at the final size
    }
    const int64_t start = NowNs();
    body_(n_);
    return double(NowNs() - start) / (double(n_) * opsPerCall_);
}

int64_t ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return read == 2 ? int64_t(resident) * sysconf(_SC_PAGESIZE) : 0;
}

void TrimHeap() {
#if __has_include(<malloc.h>)
    malloc_trim(0);
#endif
}

std::vector<int> ShuffledIndices(int count, uint32_t seed) {
    std::vector<int> indices(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) indices[size_t(i)] = i;
    std::mt19937 random(seed);
    std::shuffle(indices.begin(), indices.end(), random);
    return indices;
}

}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    if (!ParseOptions(argc, argv)) return 2;
    std::stable_sort(Comparisons().begin(), Comparisons().end(),
                     [](const Comparison& a, const Comparison& b) { return a.order < b.order; });
    if (options.compare.size() == 2) return CompareReports(options.compare[0], options.compare[1]);
    if (!options.combine.empty()) {
        std::string backend;
        std::vector<Result> results;
        if (!CombineReports(options.combine, &backend, &results)) return 1;
        for (const Result& r : results) PrintResult(r);
        if ((!options.json.empty() && !WriteJson(options.json, backend, results)) ||
            (!options.markdown.empty() && !WriteMarkdown(options.markdown, backend, results))) {
            std::fprintf(stderr, "tessark_bench: cannot write the combined report\n");
            return 1;
        }
        const bool failed = std::any_of(results.begin(), results.end(), [](const Result& r) { return !r.error.empty(); });
        return failed ? 1 : 0;
    }
    if (options.list) {
        for (const Comparison& c : Comparisons()) std::printf("%s\n", c.name.c_str());
        for (const BenchmarkPair& p : Pairs()) std::printf("%s\n", p.name.c_str());
        return 0;
    }
    const std::string backend = LuaBackend();
    Context()["cores"] = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        double one = 0, five = 0, fifteen = 0;
        if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) == 3) {
            char load[64];
            std::snprintf(load, sizeof load, "%.2f %.2f %.2f", one, five, fifteen);
            Context()["load average at the start"] = load;
        }
        std::fclose(f);
    }
    std::printf("tessark_bench: %s; medians of %d rounds (comparisons, order alternating) and %d repetitions "
                "(benchmark cases, randomly interleaved)\n",
                backend.c_str(), options.rounds, options.repetitions);
    for (const auto& [key, value] : Context()) std::printf("  %s: %s\n", key.c_str(), value.c_str());
    std::printf("%-48s %12s  %12s  %6s  %-8s\n", "figure", "value", "floor", "ratio", "target");
    std::fflush(stdout);

    std::vector<Result> results;
    for (const Comparison& c : Comparisons()) {
        if (!Matches(c.name)) continue;
        Result r = RunComparison(c);
        PrintResult(r);
        results.push_back(std::move(r));
    }
    for (Result& r : RunBenchmarkCases(argv[0])) results.push_back(std::move(r));
    const bool failed = std::any_of(results.begin(), results.end(), [](const Result& r) { return !r.error.empty(); });

    if (!options.json.empty()) {
        if (!WriteJson(options.json, backend, results)) {
            std::fprintf(stderr, "tessark_bench: cannot write %s\n", options.json.c_str());
            return 1;
        }
        std::printf("figures written to %s\n", options.json.c_str());
    }
    if (!options.markdown.empty()) {
        if (!WriteMarkdown(options.markdown, backend, results)) {
            std::fprintf(stderr, "tessark_bench: cannot write %s\n", options.markdown.c_str());
            return 1;
        }
        std::printf("table written to %s\n", options.markdown.c_str());
    }
    return failed ? 1 : 0;
}
