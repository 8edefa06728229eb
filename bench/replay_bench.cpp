// Replay work beside FFmpeg doing the same, in one run:
//   peaks    an hour of 128 kbit/s MP3 and an hour of 44.1 kHz stereo WAV made into waveform
//            peaks on demand (ComputePeaks) beside "ffmpeg -i FILE -f null -" decoding the same
//            file (target: at most 1.2 times FFmpeg's CPU time);
//   tap      the peaks kept while recording: an hour of 44.1 kHz stereo PCM handed to the
//            encoder-side peaks recorder in 4 KiB writes, as a WAV file's writer thread does
//            (compare with a slot-hour's CPU from bench/recorder_bench.sh; target <= 5 %);
//   export   one hour of WAV cut across four 20-minute recordings (TRangeExport, from minute
//            10 of the first to minute 10 of the fourth) beside "ffmpeg -f concat" making the
//            same cut into a WAV file (target: at most FFmpeg's time).
// CPU time is user plus system time (FFmpeg's from its rusage), wall time is printed beside.
// The test files are made by FFmpeg in a temporary folder (about 1 GB) and removed at the end.
// Usage: replay_bench [FOLDER]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "slots/RangeExport.h"
#include "slots/RecordingPeaks.h"
#include "slots/RecordingsDatabase.h"

namespace {

struct Cost {
  double cpu = 0;
  double wall = 0;
};

double CpuOf(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// Runs a program and returns its CPU (from its rusage) and wall time; exits on failure.
Cost RunProgram(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return {CpuOf(usage),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

template <class F>
Cost Measure(F&& work) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  work();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  return {CpuOf(after) - CpuOf(before),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

void Report(const char* name, const Cost& ours, const Cost& ffmpeg, double target) {
  std::printf(
      "%-28s velloran %6.2f s CPU (%6.2f s wall)   ffmpeg %6.2f s CPU (%6.2f s wall)   "
      "ratio %.2f (target <= %.1f)\n",
      name, ours.cpu, ours.wall, ffmpeg.cpu, ffmpeg.wall, ours.cpu / ffmpeg.cpu, target);
}

std::string Sine(int seconds, int hz) {
  return "sine=frequency=" + std::to_string(hz) +
         ":sample_rate=44100:duration=" + std::to_string(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  using velloran::slots::TExportFormat;
  namespace fs = std::filesystem;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path work = base / ("velloran-replay-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string mp3 = (work / "hour.mp3").string();
  const std::string wav = (work / "hour.wav").string();
  std::printf("Making the test files in %s ...\n", work.c_str());
  RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", Sine(3600, 440), "-ac", "2", "-b:a",
              "128k", "-y", mp3});
  RunProgram(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", Sine(3600, 440), "-ac", "2", "-y", wav});
  // Warm the page cache so both sides read from memory.
  RunProgram({"sh", "-c", "cat '" + mp3 + "' '" + wav + "' > /dev/null"});

  for (const auto& [name, file] :
       {std::pair{"peaks, 1 h MP3", mp3}, std::pair{"peaks, 1 h WAV", wav}}) {
    std::string peaks;
    const Cost ours = Measure([&] { peaks = velloran::slots::ComputePeaks(file); });
    const Cost ffmpeg =
        RunProgram({"ffmpeg", "-v", "error", "-threads", "1", "-i", file, "-f", "null", "-"});
    Report(name, ours, ffmpeg, 1.2);
    std::printf("%-28s peaks file %zu bytes\n", "", peaks.size());
  }
  fs::remove(mp3);
  fs::remove(wav);

  {
    std::vector<int16_t> pcm(2048);
    for (size_t i = 0; i < pcm.size(); ++i) {
      pcm[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    }
    const uint64_t hourBytes = 3600ull * 44100 * 4;
    auto recorder =
        std::make_shared<velloran::slots::TPeaksRecorder>((work / "tap.wav").string(), 44100, 2);
    const Cost tap = Measure([&] {
      for (uint64_t at = 0; at < hourBytes; at += 4096) {
        recorder->Add(reinterpret_cast<const uint8_t*>(pcm.data()), 4096, at);
      }
      recorder->Finish();
    });
    std::printf("%-28s velloran %6.3f s CPU per recorded hour (%6.3f s wall)\n",
                "peaks while recording", tap.cpu, tap.wall);
  }

  // Four 20-minute recordings one after another, from 2026-12-10 12:00 local time.
  const std::string folder = (work / "slot").string();
  fs::create_directories(folder);
  auto connection = velloran::slots::OpenRecordingsDatabase(folder + "/Velloran.db");
  std::ofstream list(work / "concat.txt");
  for (int i = 0; i < 4; ++i) {
    const std::string name = "part" + std::to_string(i) + ".wav";
    RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", Sine(1200, 300 + 100 * i), "-ac", "2",
                "-y", folder + "/" + name});
    const auto id = velloran::slots::InsertRecording(
        *connection, velloran::EncodeDateTime(2026, 12, 10, 12 + 20 * i / 60, 20 * i % 60, 0, 0),
        name);
    velloran::slots::UpdateRecordingDuration(*connection, id, 1200.0);
    list << "file '" << folder << "/" << name << "'\n";
  }
  list.close();
  RunProgram({"sh", "-c", "cat '" + folder + "'/part*.wav > /dev/null"});
  const std::string outOurs = (work / "ours.wav").string();
  const std::string outFfmpeg = (work / "ffmpeg.wav").string();
  int64_t bytes = 0;
  const Cost ours = Measure([&] {
    velloran::slots::TRangeExport exporter(
        *connection, folder,
        velloran::slots::ParseExportRange("2026-12-10T12:10:00", "2026-12-10T13:10:00"),
        TExportFormat::efWav);
    std::FILE* out = std::fopen(outOurs.c_str(), "wb");
    std::vector<char> buffer(256 * 1024);
    for (size_t got; (got = exporter.Read(buffer.data(), buffer.size())) > 0;) {
      std::fwrite(buffer.data(), 1, got, out);
      bytes += static_cast<int64_t>(got);
    }
    std::fclose(out);
  });
  const Cost ffmpeg = RunProgram({"ffmpeg", "-v", "error", "-f", "concat", "-safe", "0", "-i",
                                  (work / "concat.txt").string(), "-ss", "600", "-t", "3600",
                                  "-c:a", "pcm_s16le", "-y", outFfmpeg});
  Report("export, 1 h WAV of 4 files", ours, ffmpeg, 1.0);
  std::printf("%-28s velloran %lld bytes, ffmpeg %lld bytes\n", "", static_cast<long long>(bytes),
              static_cast<long long>(fs::file_size(outFfmpeg)));
  fs::remove_all(work);
  return 0;
}
