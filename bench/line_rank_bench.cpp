// Ranking what one speed heard, as line detection does after every listen (in the monitor, on its
// event loop): the readings of a listen of Russian receipts, 1 KiB and 16 KiB (the most a speed
// keeps), with every code page weighed. Run: build/release/bench/line_rank_bench
#include <benchmark/benchmark.h>

#include "store/line_detect.h"
#include "tests/support/receipts.h"

namespace {

using namespace qor;

void BM_ReadingsOf(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  for (unsigned seed = 1; bytes.size() < static_cast<std::size_t>(state.range(0)); ++seed) {
    const auto receipt = testing::ReceiptBytes(testing::Content::kRussian, testing::Page("CP866"), seed, 1000);
    bytes.insert(bytes.end(), receipt.begin(), receipt.end());
  }
  bytes.resize(static_cast<std::size_t>(state.range(0)));
  const store::LineListen listen{9600, bytes, 0ul, 0, std::nullopt};
  for (auto _ : state) {
    const auto readings = store::ReadingsOf(listen);
    if (readings.empty()) state.SkipWithError("no reading");
    benchmark::DoNotOptimize(readings);
  }
}

}  // namespace

BENCHMARK(BM_ReadingsOf)->Arg(1024)->Arg(16 * 1024)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
