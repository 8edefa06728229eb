/*
 * Runs a user-mode pulseaudio daemon whose runtime, state, home and config all live in a temporary
 * folder, listening on a unix socket there with anonymous access and one null sink. The
 * constructor launches it, points PULSE_SERVER at it and waits until pactl lists the null-sink
 * module. Later calls run pactl and paplay with ClientEnv, and the destructor stops the daemon and
 * restores PULSE_SERVER. WriteSineWav writes 16-bit WAV input for the players.
 */
#include "support/PulseServer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

namespace velloran::test {

PulseServer::PulseServer(std::string sinkName, std::string description, uint32_t rate)
    : sinkName_(std::move(sinkName)) {
  const auto root = dir_.Path();
  std::filesystem::create_directories(root / "runtime");
  std::filesystem::create_directories(root / "state");
  const std::string socket = (root / "native").string();
  address_ = "unix:" + socket;
  log_ = (root / "pulseaudio.log").string();
  const std::vector<std::string> env = {
      "PULSE_RUNTIME_PATH=" + (root / "runtime").string(),
      "PULSE_STATE_PATH=" + (root / "state").string(), "HOME=" + root.string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  // The environment list goes only to the daemon; this process's own PULSE_SERVER is changed after
  // the launch.
  process_.Start(
      {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--system=no",
       "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "-L",
       "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
       "module-null-sink sink_name=" + sinkName_ +
           " sink_properties=device.description=" + description + " rate=" + std::to_string(rate)},
      env, log_);
  // The previous value is kept so the destructor can restore it, or unset the variable when there
  // was none.
  const char* previous = std::getenv("PULSE_SERVER");
  if (previous != nullptr) {
    previousServer_ = previous;
  }
  setenv("PULSE_SERVER", address_.c_str(), 1);
  // The wait ends at the 15 s deadline, when the daemon exits, or when the null sink is listed; in
  // the first two cases running_ stays false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
    std::string out;
    // pactl is only run once the socket file exists.
    if (std::filesystem::exists(socket) &&
        RunCommand({"pactl", "list", "short", "modules"}, ClientEnv(), 5000, &out) == 0) {
      std::istringstream lines(out);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.find("module-null-sink") != std::string::npos) {
          // The short listing starts with the module index, e.g. "23\tmodule-null-sink ..." gives
          // 23; each matching line overwrites the value.
          firstModule_ = std::atoi(line.c_str());
          running_ = true;
        }
      }
      if (running_) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PulseServer::~PulseServer() {
  process_.Stop();
  if (previousServer_) {
    setenv("PULSE_SERVER", previousServer_->c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

std::vector<std::string> PulseServer::ClientEnv() const {
  return {"PULSE_SERVER=" + address_, "PULSE_BINARY=/bin/false"};
}

int PulseServer::LoadNullSink(const std::string& name, const std::string& description,
                              uint32_t rate) {
  std::string out;
  if (RunCommand(
          {"pactl", "load-module", "module-null-sink", "sink_name=" + name,
           "sink_properties=device.description=" + description, "rate=" + std::to_string(rate)},
          ClientEnv(), 5000, &out) != 0) {
    return -1;
  }
  // pactl prints the new module's index, which atoi reads from the start of the output.
  return std::atoi(out.c_str());
}

bool PulseServer::UnloadModule(int index) {
  return RunCommand({"pactl", "unload-module", std::to_string(index)}, ClientEnv(), 5000) == 0;
}

std::unique_ptr<ServerProcess> PulseServer::StartPlaying(const std::string& sink,
                                                         const std::string& wav) {
  auto player = std::make_unique<ServerProcess>();
  // The player's output goes into the daemon's log file.
  if (!player->Start({"paplay", "--device=" + sink, wav}, ClientEnv(), log_)) {
    return nullptr;
  }
  return player;
}

void PulseServer::Kill() {
  process_.Kill();
  // Clearing running_ makes Running report the crash.
  running_ = false;
}

// Blocks the calling thread for the whole ms.
void PulseServer::Freeze(int ms) {
  ::kill(process_.Pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  ::kill(process_.Pid(), SIGCONT);
}

std::string PulseServer::LogText() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteSineWav(const std::string& path, uint32_t rate, const std::vector<double>& frequencies,
                  double levelDb, double seconds) {
  // One channel per frequency; frames are truncated, e.g. 48000 Hz, two frequencies and 1 s give
  // 48000 frames and 192000 data bytes.
  const auto channels = static_cast<uint16_t>(frequencies.size());
  const auto frames = static_cast<uint32_t>(seconds * rate);
  const uint32_t dataBytes = frames * channels * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size is the data plus the 36 header bytes after this field, e.g. 192036.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  // A 16-byte fmt chunk: format 1 (PCM), channels, rate, byte rate rate*channels*2, block size
  // channels*2, 16 bits per sample.
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  // Peak level in dBFS to a sample value: -20 dB gives 0.1 * 32767, about 3277.
  const double amplitude = std::pow(10.0, levelDb / 20.0) * 32767.0;
  for (uint32_t n = 0; n < frames; ++n) {
    for (double f : frequencies) {
      // Samples are interleaved, one per frequency per frame; a frequency of 0 or below writes
      // silence.
      const double v = f > 0 ? amplitude * std::sin(2 * std::numbers::pi * f * n / rate) : 0;
      // lrint rounds to nearest; going through int16_t to uint16_t keeps the two's-complement bits
      // of negative samples.
      u16(static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v))));
    }
  }
  // True only when every write succeeded.
  return static_cast<bool>(out);
}

}  // namespace velloran::test
