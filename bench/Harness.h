// The benchmark harness: every figure is measured beside its floor in the
// same run. A comparison's two sides are sampled in alternating order, round
// after round (figure first, then floor first), so that drift of the machine
// hits both alike; each side's figure is the median of its samples, and the
// ratio is figure / floor.
//
// Google Benchmark cases (BENCHMARK(...)) run too, after the comparisons,
// with repetitions in random interleaving; PairBenchmarks puts two of them
// side by side in the report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

enum class Unit { Nanoseconds, Microseconds, Milliseconds, Kilobytes };

// One sample of a side: nanoseconds per operation, or kilobytes per item.
using Sampler = std::function<double()>;

struct Sides {
    Sampler figure;
    Sampler floor;
};

struct Comparison {
    std::string name;         // what is measured ("value request")
    std::string figureLabel;  // the measured side, briefly
    std::string floorLabel;   // its floor (or the small case it is compared with)
    Unit unit = Unit::Nanoseconds;
    double target = 0;        // the ratio to meet (at most); 0 for none
    int rounds = 0;           // samples per side; 0 for the run's default
    // Makes the fixtures (outside any timing) and gives the two samplers;
    // the fixtures live as long as the samplers hold them.
    std::function<Sides()> setup;
    int order = 50;           // place in the report: smaller first, then registration order
};

// Notes shown at the head of the report and kept in the JSON (the guard in
// force, sizes).
std::map<std::string, std::string>& Context();

// The large count of the frame figures (--channels; default 100,000).
int FrameChannelCount();

// Adds a comparison to the run, in registration order within its file.
bool Register(Comparison comparison);

// Shows two Google Benchmark cases (full names, "BM_Sort/1000000") as one
// figure with its floor; the times are the medians of the repetitions, per
// item when a case does `items` of them per iteration.
bool PairBenchmarks(const std::string& name, const std::string& figureCase, const std::string& floorCase,
                    double target, double figureItems = 1, double floorItems = 1);

// Runs `body(n)` (n operations) with n chosen on the first sample so that a
// sample takes about the run's slice; gives nanoseconds per operation,
// `opsPerCall` operations counted for each n.
class OpTimer {
public:
    explicit OpTimer(std::function<void(int64_t)> body, double opsPerCall = 1);
    double operator()();

private:
    std::function<void(int64_t)> body_;
    double opsPerCall_;
    int64_t n_ = 0;
};

// Nanoseconds of the wall clock.
inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The process's resident memory in bytes (/proc/self/statm).
int64_t ResidentBytes();
// Gives freed heap memory back to the system, so that the next resident
// measurement starts from the memory in use.
void TrimHeap();

// Stops the optimiser from dropping a computed value.
template <class T>
inline void KeepValue(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

// A deterministic shuffle, the same in every run and on both sides.
std::vector<int> ShuffledIndices(int count, uint32_t seed);

}  // namespace bench

#define BENCH_CONCAT_(a, b) a##b
#define BENCH_CONCAT(a, b) BENCH_CONCAT_(a, b)
// Registers a comparison at start-up: BENCH_COMPARISON({...});
#define BENCH_COMPARISON(...) \
    static const bool BENCH_CONCAT(benchRegistered_, __LINE__) = ::bench::Register(__VA_ARGS__)
#define BENCH_PAIR_BENCHMARKS(...) \
    static const bool BENCH_CONCAT(benchPaired_, __LINE__) = ::bench::PairBenchmarks(__VA_ARGS__)
