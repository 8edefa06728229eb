// Closing many slots: 255 generator slots recording WAV, each writing its section back when it
// is freed. The close writes the configuration file once for all slots (batched); the peer run
// beside it writes it key by key, as single values are written at other times.
//
// The slot dialog's OK with 255 slots in the file: the slot's section written in one pass
// (FlushConfig), beside the same section written key by key (each key a safe rewrite of the
// whole file), as it was done before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "audio/bass.h"
#include "audio/devices/DeviceCatalogue.h"
#include "core/ConfigFile.h"
#include "slots/TSlotList.h"
#include "slots/TSlotSettings.h"

namespace {

namespace fs = std::filesystem;

void CloseSlots(benchmark::State& state, bool batched) {
  const int count = static_cast<int>(state.range(0));
  const fs::path root =
      fs::temp_directory_path() / ("velloran-close-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  {
    std::ofstream ini(root / "Velloran.ini");
    for (int i = 0; i < count; ++i) {
      ini << "[Slot" << i << "]\nSource=Soundcard\nDevice=GEN:tone\nFormat=wav16\nFolder="
          << (root / ("s" + std::to_string(i))).string()
          << "\nCleanupDaysEnabled=off\nCleanupSpaceEnabled=off\n";
    }
  }
  velloran::ConfigFile config((root / "Velloran.ini").string());
  BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1);
  static const auto catalogue = velloran::audio::BuildDeviceCatalogue(config);
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<velloran::slots::TSlotList>(config, catalogue.get(), nullptr);
    for (int i = 0; i < count; ++i) {
      list->CreateSlot(i, false, nullptr);
    }
    list->CheckRotation();  // every slot has a file open
    // As on a recorder that has been running: the new files' rows are written before it closes.
    for (int i = 0; i < count; ++i) {
      list->Slot(i)->WaitForDatabaseWrites(60000);
    }
    state.ResumeTiming();
    if (batched) {
      using Clock = std::chrono::steady_clock;
      const auto start = Clock::now();
      velloran::ScopedConfigUpdate update(config);
      list->CloseRecordings();
      const auto closed = Clock::now();
      list.reset();
      const auto freed = Clock::now();
      update.Commit();
      const auto written = Clock::now();
      const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
      };
      // Where the time goes: files closed (encoders finished), slots freed (rows written,
      // threads stopped), the configuration written.
      state.counters["close_ms"] = ms(closed - start);
      state.counters["free_ms"] = ms(freed - closed);
      state.counters["write_ms"] = ms(written - freed);
    } else {
      for (int i = 0; i < count; ++i) {
        list->DestroySlot(i);  // one after the other, as before
      }
    }
  }
  fs::remove_all(root);
}

void BM_CloseSlotsBatched(benchmark::State& state) {
  CloseSlots(state, true);
}
void BM_CloseSlotsKeyByKey(benchmark::State& state) {
  CloseSlots(state, false);
}

void WriteSection(benchmark::State& state, bool onePass) {
  const fs::path root =
      fs::temp_directory_path() / ("velloran-ok-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  {
    std::ofstream ini(root / "Velloran.ini");
    ini << "[General]\nSlotCount=255\n";
    for (int i = 0; i < 255; ++i) {
      ini << "[Slot" << i << "]\nName=Slot " << i
          << "\nSource=Soundcard\nDevice=GEN:tone\nFormat=mp3\nFolder="
          << (root / ("s" + std::to_string(i))).string() << "\n";
    }
  }
  velloran::ConfigFile config((root / "Velloran.ini").string());
  // Every key of every section, as the slots write them at shutdown.
  {
    velloran::ScopedConfigUpdate update(config);
    for (int i = 0; i < 255; ++i) {
      velloran::slots::WriteSlotSettings(config, i,
                                         velloran::slots::ReadSlotSettings(config, i, false));
    }
  }
  velloran::slots::TSlotInfo slot(config, false, 128, nullptr);
  int round = 0;
  for (auto _ : state) {
    ++round;
    if (onePass) {
      slot.FlushConfig();
    } else {
      auto settings = velloran::slots::ReadSlotSettings(config, 128, false);
      settings.fName = "Slot 128 " + std::to_string(round);
      velloran::slots::WriteSlotSettings(config, 128, settings);  // key by key
    }
  }
  fs::remove_all(root);
}

void BM_DialogOkOnePass(benchmark::State& state) {
  WriteSection(state, true);
}
void BM_DialogOkKeyByKey(benchmark::State& state) {
  WriteSection(state, false);
}

BENCHMARK(BM_DialogOkOnePass)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DialogOkKeyByKey)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_CloseSlotsBatched)->Arg(64)->Arg(255)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CloseSlotsKeyByKey)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
