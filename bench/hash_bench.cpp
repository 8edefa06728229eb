// Hashing a recorded hour for the hash chain, beside sha256sum on the same file (read from the
// page cache by both, so the figures compare the digest work, not the disk). The file stands for
// one hour of 44.1 kHz 16-bit stereo WAV (635 MB) scaled down by the argument (MiB); the counter
// "wav_hours_per_s" is how many such hours are hashed per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Sha256.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWavHourBytes = 44100.0 * 4 * 3600;

const std::string& TestFile(int64_t bytes) {
  static std::string path;
  static int64_t made = 0;
  if (made != bytes) {
    path =
        (fs::temp_directory_path() / ("velloran-hash-bench-" + std::to_string(getpid()))).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    uint32_t x = 12345;
    for (int64_t written = 0; written < bytes; written += static_cast<int64_t>(block.size())) {
      for (char& c : block) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    made = bytes;
  }
  return path;
}

void Report(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["wav_hours_per_s"] = benchmark::Counter(
      static_cast<double>(bytes) / kWavHourBytes, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Sha256File(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  const std::string& path = TestFile(bytes);
  velloran::Sha256File(path);  // into the page cache
  for (auto _ : state) {
    const velloran::FileDigest digest = velloran::Sha256File(path);
    benchmark::DoNotOptimize(digest.sha256);
  }
  Report(state, bytes);
}

void BM_Sha256sum(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  const std::string command = "sha256sum '" + TestFile(bytes) + "' > /dev/null";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("sha256sum failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::system(command.c_str()));
  }
  Report(state, bytes);
}

}  // namespace

BENCHMARK(BM_Sha256File)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(
      fs::path(fs::temp_directory_path() / ("velloran-hash-bench-" + std::to_string(getpid()))),
      ec);
  return 0;
}
