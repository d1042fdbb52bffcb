// Nearest-town lookups over the shipped list, and the one-time load.
#include "QXReader/CityLocator.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// One locator for both lookup benchmarks, fetched before their loops so that loading the list is
// not timed.
const qx::CityLocator& locator() {
    static const qx::CityLocator shared(qx::CityLocator::resourcePath(), [] { return std::string("it"); });
    return shared;
}

// The fixed seed gives the same 1024 points in every run, drawn before the loop so that only the
// lookups count.
void BM_NearestWithin40Km(benchmark::State& state) {
    const auto& cities = locator();
    std::mt19937 random(1);
    std::uniform_real_distribution<double> lat(36, 60), lon(-10, 30);  // Europe
    std::vector<std::pair<double, double>> points(1024);
    for (auto& p : points) p = {lat(random), lon(random)};
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index, 1024 back to 0, and works only while the number of points is a
        // power of two.
        auto& p = points[i++ & 1023];
        benchmark::DoNotOptimize(cities.nearest(p.first, p.second, 40));
    }
}
BENCHMARK(BM_NearestWithin40Km);

void BM_CityInPath(benchmark::State& state) {
    const auto& cities = locator();
    for (auto _ : state) benchmark::DoNotOptimize(cities.cityInPath("/home/u/Viaggi/2019/Firenze e Siena/foto.jpg"));
}
BENCHMARK(BM_CityInPath);

void BM_LoadList(benchmark::State& state) {
    // Builds a new locator each round, since the shared one would load only once.
    for (auto _ : state) {
        qx::CityLocator fresh(qx::CityLocator::resourcePath());
        benchmark::DoNotOptimize(fresh.size());
    }
}
BENCHMARK(BM_LoadList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
