// Building a scene of value channels in tessark's scene loader, per channel,
// at 20,000 channels against 1,000: a build that stays linear keeps the
// ratio near 1. Each build reads the scene text and makes it in a fresh
// engine; making and destroying the engine is not timed.

#include <memory>
#include <string>

#include "bench/Fixtures.h"
#include "bench/Harness.h"
#include "tools/tessark/SceneLoader.h"

namespace bench {
namespace {

// One group of `count` value channels with shuffled names.
std::string SceneText(int count) {
    std::string text = "[[group]]\npool = \"Scene\"\n";
    for (int n : ShuffledIndices(count, 13)) {
        text += "\n[[group.channel]]\nname = \"value" + std::to_string(n) + "\"\ntype = \"value\"\nvalue = " +
                std::to_string(n % 100) + ".5\n";
    }
    return text;
}

// Nanoseconds per channel of reading and building the scene `builds` times.
double BuildNs(const std::string& text, int count, int builds) {
    int64_t total = 0;
    for (int b = 0; b < builds; ++b) {
        std::unique_ptr<Orv_Engine> engine = NewEngine();
        EngineScope scope(*engine);
        const int64_t start = NowNs();
        tessark::SceneError error;
        std::optional<tessark::SceneDescription> described = tessark::ParseSceneText(text, "bench.toml", &error);
        std::optional<tessark::BuiltScene> built;
        if (described) built = tessark::BuildScene(*engine, *described, &error);
        total += NowNs() - start;
        if (!built || int(built->channels.size()) != count) throw std::runtime_error("scene: " + error.Text());
    }
    return double(total) / (double(count) * builds);
}

BENCH_COMPARISON({"scene build per channel, 20,000 value channels", "read and build a scene of 20,000",
                  "the same per channel at 1,000 (20 builds)", Unit::Microseconds, 1.5, 5, [] {
                      auto large = std::make_shared<std::string>(SceneText(20000));
                      auto small = std::make_shared<std::string>(SceneText(1000));
                      return Sides{[large] { return BuildNs(*large, 20000, 1); },
                                   [small] { return BuildNs(*small, 1000, 20); }};
                  }, 90});

}  // namespace
}  // namespace bench
