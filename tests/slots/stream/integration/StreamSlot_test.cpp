// A stream slot against a private Icecast2 server fed by ffmpeg: titles into the cue sheet,
// the server going away and coming back, and a URL nobody listens on. Real time throughout:
// the network is the clock here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "core/BassErrorText.h"
#include "core/Clock.h"
#include "core/ConfigFile.h"
#include "slots/TSlotInfo.h"
#include "support/AudioDecode.h"
#include "support/BlackHoleServer.h"
#include "support/IcecastServer.h"
#include "support/LongSimulation.h"
#include "support/LoopbackHttpServer.h"
#include "support/RealTimeSlotTest.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace velloran::slots {
namespace {

using velloran::test::WaitUntil;

// A file's bytes as they stand on disk (empty when it cannot be read).
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The time of the INDEX 01 line after the line holding title, in milliseconds; -1 when none.
int64_t IndexAfter(const std::string& cue, const std::string& title) {
  const size_t at = cue.find(title);
  const size_t index = cue.find("INDEX 01 ", at);
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
  if (at == std::string::npos || index == std::string::npos ||
      std::sscanf(cue.c_str() + index, "INDEX 01 %d:%d:%d", &minutes, &seconds, &frames) != 3) {
    return -1;
  }
  return (minutes * 60 + seconds) * 1000LL + frames * 1000LL / 75;
}

// The longest run of silent frames, in seconds, from the first sound up to frame end.
double LongestSilence(const test::DecodedAudio& audio, size_t end) {
  const size_t frames = std::min(end, audio.samples.size() / audio.channels);
  size_t longest = 0;
  size_t run = 0;
  bool sounded = false;
  for (size_t f = 0; f < frames; ++f) {
    bool silent = true;
    for (size_t c = 0; c < audio.channels; ++c) {
      silent = silent && std::abs(audio.samples[f * audio.channels + c]) < 64;
    }
    sounded = sounded || !silent;
    run = silent && sounded ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest) / audio.sampleRate;
}

// The times, in milliseconds into the file, at which channel 0 changes between two tones (each
// change once, where the new tone starts to dominate 10 ms windows).
std::vector<int64_t> ToneChanges(const test::DecodedAudio& audio, double low, double high) {
  std::vector<int64_t> changes;
  const size_t window = audio.sampleRate / 100;
  const size_t frames = audio.samples.size() / audio.channels;
  int last = 0;  // 1 low, 2 high
  for (size_t from = 0; from + window <= frames; from += window) {
    int tone = 0;
    if (test::ToneShare(audio.samples, audio.channels, 0, audio.sampleRate, low, from,
                        from + window) > 0.6) {
      tone = 1;
    } else if (test::ToneShare(audio.samples, audio.channels, 0, audio.sampleRate, high, from,
                               from + window) > 0.6) {
      tone = 2;
    }
    if (tone != 0 && last != 0 && tone != last) {
      changes.push_back(static_cast<int64_t>(from * 1000 / audio.sampleRate));
    }
    last = tone != 0 ? tone : last;
  }
  return changes;
}

class StreamSlotTest : public test::RealTimeSlotTest {
 protected:
  void SetUp() override {
    // The default: Icecast holds an Ogg stream back for about two seconds when it starts the next
    // chained stream at a title change, so a shorter read time-out would cut it.
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
  }

  // An MP3 file of the 440 Hz tone, seconds long, at 128 kbit/s (16000 bytes a second).
  std::string ToneMp3(int seconds) {
    const std::string path = dir_.File("tone" + std::to_string(seconds) + ".mp3");
    EXPECT_EQ(test::RunCommand(
                  {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                   "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", path},
                  {}, 30000),
              0);
    return ReadWholeFile(path);
  }

  TSlotInfo& MakeSlot(const std::string& url) {
    return StartSlot("[Slot0]\nName=Radio\nSource=Stream\nStreamURL=" + url +
                     "\nFormat=wav16\nSampleRate=44100\nCueSheet=on\nFlatFilenames=on\nFolder=" +
                     dir_.File("rec") + "\n");
  }
};

TEST_F(StreamSlotTest, UnreachableUrlShowsTheErrorAndRetriesEverySecond) {
  const int port = test::FreeLoopbackPort();
  TSlotInfo& slot = MakeSlot("http://127.0.0.1:" + std::to_string(port) + "/live.mp3");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return slot.StreamStatus() == "no internet connection could be opened (BASS error 32)";
      },
      5000));
  EXPECT_EQ(slot.StreamChannel(), 0u);
  EXPECT_EQ(slot.StreamDisplayText(), slot.StreamStatus());
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  // Retried every second, logged once.
  EXPECT_EQ(LogCount("BASS error 32"), 1);
  slot.StopRecording();
}

TEST_F(StreamSlotTest, RecordsIcecastWithTitlesAndReconnects) {
  for (const std::string mount : {"/live.mp3", "/live.ogg"}) {
    SCOPED_TRACE(mount);
    const bool ogg = mount.find(".ogg") != std::string::npos;
    {
      std::lock_guard lock(logMutex_);
      log_.clear();
    }
    test::IcecastServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.StartSource(mount));
    ASSERT_TRUE(server.SetTitle(mount, "First Song"));
    TSlotInfo& slot = MakeSlot(server.Url(mount));
    slot.CycleEncoder();  // open the file now instead of at the next boundary
    // A source that has only just connected may not have sent its first pages yet when the slot
    // asks (under a loaded test run, past the five-second open time-out): the slot then retries
    // every second, so the first connection is given room for a retry or two.
    ASSERT_TRUE(WaitUntil([&] { return slot.StreamChannel() != 0; }, 25000))
        << slot.StreamStatus() << "; a listener gets audio now: " << server.ListenerGetsAudio(mount)
        << server.Logs();
    ASSERT_TRUE(WaitUntil([&] { return slot.CurrentStreamTitle() == "First Song"; }, 10000));
    EXPECT_EQ(slot.StreamDisplayText(), "First Song");
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const uint64_t sent = TickCount64();
    ASSERT_TRUE(server.SetTitle(mount, "Rock 'n' Roll"));
    // An Ogg title comes with the next chained stream, which the server sends after re-muxing
    // the source's pages (about two seconds); the stream goes on without a reconnection.
    const uint64_t allowedMs = ogg ? 3000 : 1000;
    ASSERT_TRUE(WaitUntil([&] { return slot.CurrentStreamTitle() == "Rock 'n' Roll"; }, 10000));
    const uint64_t fileStart = slot.RecordStartTickCount();
    const int64_t sentInFileMs = static_cast<int64_t>(sent - fileStart);
    EXPECT_EQ(LogCount("Reconnecting..."), 0);

    // The server goes away: "Reconnecting...", then the connection error; it comes back.
    const uint64_t stopped = TickCount64();
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return slot.StreamChannel() == 0; }, 20000));
    ASSERT_TRUE(WaitUntil(
        [&] { return slot.StreamStatus().find("(BASS error 32)") != std::string::npos; }, 10000))
        << slot.StreamStatus();
    EXPECT_EQ(LogCount("Reconnecting..."), 1);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.StartSource(mount));
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return slot.StreamChannel() != 0; }, 10000));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count(), 3.0);

    const std::string file = slot.CurrentFilename();
    slot.StopRecording();
    slot.CloseCurrentRecording(false);
    const std::string text = ReadWholeFile(file + ".cue");
    EXPECT_NE(text.find("TITLE \"First Song\""), std::string::npos) << text;
    // The index of the title is where its audio reached the file: after it was sent, by the
    // audio the stream holds in hand (a few seconds; the exact place is checked on a tone that
    // changes with its titles below).
    const int64_t indexMs = IndexAfter(text, "TITLE \"Rock 'n' Roll\"");
    ASSERT_GE(indexMs, 0) << text;
    EXPECT_GE(indexMs, sentInFileMs) << text;
    EXPECT_LT(indexMs, sentInFileMs + static_cast<int64_t>(allowedMs) + 8000) << text;
    // The tone goes on without a gap from its first sound until the server stopped, across the
    // title change.
    const auto audio = test::DecodeAudio(file);
    ASSERT_GT(audio.Seconds(), 3.0);
    EXPECT_LT(LongestSilence(audio, (stopped - fileStart) * audio.sampleRate / 1000), 0.05);
    slot_.reset();
  }
}

TEST_F(StreamSlotTest, MisbehavingServerGetsItsStatusAndIsRetried) {
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000);
  ASSERT_EQ(test::RunCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=44100:duration=4", "-ac", "2", "-c:a",
                              "libmp3lame", "-b:a", "128k", dir_.File("tone.mp3")},
                             {}, 30000),
            0);
  const std::string mp3 = ReadWholeFile(dir_.File("tone.mp3"));
  constexpr size_t kBytesPerSecond = 128000 / 8;
  const std::string headers = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";

  test::LoopbackHttpServer server;
  // Audio at about the pace it plays; false when the server stops.
  const auto play = [&](int fd, size_t bytes) {
    for (size_t at = 0; at < bytes && !server.Stopping(); at += kBytesPerSecond / 4) {
      if (!test::LoopbackHttpServer::SendAll(
              fd, mp3.substr(at % mp3.size(), kBytesPerSecond / 4).substr(0, bytes - at))) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  };
  const auto stall = [&] {
    while (!server.Stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // One misbehaviour per connection, then a server that behaves.
  std::atomic<int> connection{0};
  server.Route("/radio", [&](int fd) {
    switch (connection++) {
      case 0:  // audio, then the connection closes in the middle of a frame
        test::LoopbackHttpServer::SendAll(fd, headers);
        play(fd, 2 * kBytesPerSecond + 317);
        return;
      case 1:  // audio, then nothing more
        test::LoopbackHttpServer::SendAll(fd, headers);
        play(fd, 2 * kBytesPerSecond);
        stall();
        return;
      case 2:  // a redirect that leads round in a circle
        test::LoopbackHttpServer::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
        return;
      case 3:  // the headers, then nothing
        test::LoopbackHttpServer::SendAll(fd, headers);
        stall();
        return;
      default:
        test::LoopbackHttpServer::SendAll(fd, headers);
        play(fd, 3600 * kBytesPerSecond);
    }
  });
  server.Route("/loop", [](int fd) {
    test::LoopbackHttpServer::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /radio2\r\n\r\n");
  });
  server.Route("/radio2", [](int fd) {
    test::LoopbackHttpServer::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
  });
  ASSERT_TRUE(server.Start());

  const std::string url = server.Url("/radio");
  TSlotInfo& slot = MakeSlot(url);
  const auto statusLines = [&] {
    std::vector<std::string> lines;
    std::lock_guard lock(logMutex_);
    for (const std::string& line : log_) {
      const size_t at = line.find("Stream " + url + ": ");
      if (at != std::string::npos) {
        lines.push_back(line.substr(at + url.size() + 9));
      }
    }
    return lines;
  };
  ASSERT_TRUE(WaitUntil([&] { return statusLines().size() >= 8; }, 60000)) << slot.StreamStatus();
  // Each change of status logged once, the error texts in the order the faults came.
  const std::vector<std::string> expected = {"Connecting...",
                                             "connected",
                                             "Reconnecting...",
                                             "connected",
                                             "Reconnecting...",
                                             BassErrorText(BASS_ERROR_FILEOPEN),
                                             BassErrorText(BASS_ERROR_TIMEOUT),
                                             "connected"};
  EXPECT_EQ(statusLines(), expected);
  slot.StopRecording();
}

// Servers that accept and then stall: one says nothing, one sends its headers and then a byte
// every 3 s (during the format search), one sends two seconds of audio and then trickles. With a
// long time-out the stream thread sits inside a connection attempt or a read in each case; a
// stop, a new input and the slot's end must not wait for it.
TEST_F(StreamSlotTest, StoppingNeverWaitsForAStalledOrTricklingServer) {
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 30000);
  const std::string mp3 = ToneMp3(4);
  const std::string headers = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
  test::LoopbackHttpServer server;
  std::atomic<int> connections{0};
  const auto trickle = [&](int fd) {
    for (int i = 0; !server.Stopping(); ++i) {
      if (i % 150 == 0 && !test::LoopbackHttpServer::SendAll(fd, std::string(1, '\0'))) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  server.Route("/silent", [&](int) {
    ++connections;
    while (!server.Stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  server.Route("/trickle", [&](int fd) {
    ++connections;
    test::LoopbackHttpServer::SendAll(fd, headers);
    trickle(fd);
  });
  server.Route("/audio-then-trickle", [&](int fd) {
    ++connections;
    test::LoopbackHttpServer::SendAll(fd, headers + mp3.substr(0, 2 * 16000));
    trickle(fd);
  });
  ASSERT_TRUE(server.Start());
  const auto elapsedMs = [](const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  // Well below the 30 s time-out the old wait took, and loose enough for a loaded machine.
  constexpr int64_t kPromptMs = 2000;
  for (const char* path : {"/silent", "/trickle", "/audio-then-trickle"}) {
    SCOPED_TRACE(path);
    const int before = connections.load();
    TSlotInfo& slot = MakeSlot(server.Url(path));
    ASSERT_TRUE(WaitUntil([&] { return connections.load() > before; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // inside the attempt or a read
    EXPECT_LT(elapsedMs([&] { slot.StopRecording(); }), kPromptMs);
    // A new input while the old attempt may still be ending.
    EXPECT_LT(elapsedMs([&] { slot.StartRecording(); }), kPromptMs);
    ASSERT_TRUE(WaitUntil([&] { return connections.load() > before + 1; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(elapsedMs([&] { slot_.reset(); }), kPromptMs);
  }
}

// A connection that stays open and delivers no audio (a byte now and then keeps the read
// time-out from firing) is logged and made again after a few seconds.
TEST_F(StreamSlotTest, AStreamWithoutAudioForFiveSecondsIsReconnected) {
  const std::string mp3 = ToneMp3(4);
  const std::string headers = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
  test::LoopbackHttpServer server;
  std::atomic<int> connections{0};
  server.Route("/radio", [&](int fd) {
    const bool first = connections++ == 0;
    test::LoopbackHttpServer::SendAll(fd, headers);
    for (size_t at = 0; !server.Stopping(); at += 4000) {
      if (first && at >= 2 * 16000) {
        // Two seconds of audio, then one byte a second.
        for (int i = 0; !server.Stopping(); ++i) {
          if (i % 50 == 0 && !test::LoopbackHttpServer::SendAll(fd, std::string(1, '\0'))) {
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return;
      }
      if (!test::LoopbackHttpServer::SendAll(fd, mp3.substr(at % mp3.size(), 4000))) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  ASSERT_TRUE(server.Start());
  const std::string url = server.Url("/radio");
  TSlotInfo& slot = MakeSlot(url);
  ASSERT_TRUE(WaitUntil([&] { return LogCount("Stream " + url + ": connected") >= 2; }, 30000))
      << slot.StreamStatus();
  EXPECT_EQ(LogCount("Stream " + url + ": no audio for 5 s"), 1);
  EXPECT_EQ(LogCount("Stream " + url + ": Reconnecting..."), 1);
  slot.StopRecording();
}

// A file that starts while a title plays begins its cue sheet with that title at 00:00:00 (a
// quote in it written as an apostrophe, so the sheet stays valid).
TEST_F(StreamSlotTest, ANewFileStartsItsCueSheetWithTheTitlePlaying) {
  const std::string mp3 = ToneMp3(4);
  constexpr size_t kMetaInt = 16000;  // a second of 128 kbit/s
  test::LoopbackHttpServer server;
  server.Route("/icy", [&](int fd) {
    std::string out = "ICY 200 OK\r\nicy-metaint: 16000\r\nContent-Type: audio/mpeg\r\n\r\n";
    for (size_t at = 0; !server.Stopping(); at += kMetaInt) {
      out += mp3.substr(at % mp3.size(), kMetaInt);
      out.resize(out.size() + kMetaInt - std::min(kMetaInt, mp3.size() - at % mp3.size()), '\0');
      std::string meta = at == 0 ? "StreamTitle='Say \"Hi\"';" : "";
      meta.resize((meta.size() + 15) / 16 * 16, '\0');
      out += static_cast<char>(meta.size() / 16) + meta;
      if (!test::LoopbackHttpServer::SendAll(fd, out)) {
        return;
      }
      out.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(at == 0 ? 0 : 1000));
    }
  });
  ASSERT_TRUE(server.Start());
  TSlotInfo& slot = MakeSlot(server.Url("/icy"));
  ASSERT_TRUE(WaitUntil([&] { return slot.CurrentStreamTitle() == "Say \"Hi\""; }, 15000));
  slot.CycleEncoder();
  const std::string file = slot.CurrentFilename();
  ASSERT_FALSE(file.empty());
  const std::string text = ReadWholeFile(file + ".cue");
  const std::string name = std::filesystem::path(file).filename().string();
  EXPECT_EQ(text, "FILE \"" + name +
                      "\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"Say 'Hi'\"\r\n"
                      "    INDEX 01 00:00:00\r\n");
  slot.StopRecording();
}

// Icecast restarted under a recording slot: the slot connects again as soon as the download
// ends, while what it had in hand still plays, and the new connection follows on without
// waiting for a full buffer; the file's hole is hardly longer than the server was away. The
// slot resamples (48 kHz from a 44.1 kHz stream), so the last frames before the drop, fewer than
// a block, must be played too.
TEST_F(StreamSlotTest, IcecastRestartCostsLittleMoreThanTheOutage) {
  test::IcecastServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.StartSource("/live.mp3"));
  TSlotInfo& slot = StartSlot(
      "[Slot0]\nName=Radio\nSource=Stream\nStreamURL=" + server.Url("/live.mp3") +
      "\nFormat=wav16\nSampleRate=48000\nFlatFilenames=on\nFolder=" + dir_.File("rec") + "\n");
  slot.CycleEncoder();
  ASSERT_TRUE(WaitUntil([&] { return slot.StreamChannel() != 0; }, 25000)) << slot.StreamStatus();
  std::this_thread::sleep_for(std::chrono::milliseconds(8000));  // playing at its usual level

  const auto stopped = std::chrono::steady_clock::now();
  server.Stop();
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.StartSource("/live.mp3"));
  const double awaySeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  ASSERT_TRUE(WaitUntil([&] { return slot.StreamConnects() >= 2; }, 15000)) << slot.StreamStatus();
  std::this_thread::sleep_for(std::chrono::milliseconds(8000));  // the new connection plays

  const std::string file = slot.CurrentFilename();
  slot.StopRecording();
  slot.CloseCurrentRecording(false);
  const auto audio = test::DecodeAudio(file);
  ASSERT_GT(audio.Seconds(), 15.0);
  const double hole = LongestSilence(audio, audio.samples.size());
  EXPECT_LE(hole, awaySeconds + 1.5) << "away " << awaySeconds << " s";
  // The slot had about four seconds in hand when the server went: an outage shorter than that
  // leaves next to no hole (the connection made after the old audio had played out, with a full
  // buffer awaited, left 2.4 s for 1.9 s away).
  EXPECT_LE(hole, std::max(0.0, awaySeconds - 2.5) + 1.0) << "away " << awaySeconds << " s";
  slot_.reset();
}

// Icecast restarted under fifteen recording slots while a sixteenth sits in a connection attempt
// to a server that accepts and never answers (a long time-out, so the attempt outlasts the
// restart): every one of the fifteen connects again as soon as the server is back, its file's
// hole within the bound a lone slot keeps; the stalled slot meanwhile times out and tries its
// own server again. The sanitizer builds run five Icecast slots: sixteen take them well over a
// minute, most of it in ending the slots.
TEST_F(StreamSlotTest, AStalledServerNeverHoldsUpTheOtherSlotsReconnecting) {
  constexpr int kIcecastSlots = test::kSanitizerBuild ? 5 : 15;
  constexpr int kStallMs = 10000;
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, kStallMs);
  test::IcecastServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.StartSource("/live.mp3"));
  test::BlackHoleServer blackHole;
  ASSERT_NE(blackHole.Port(), 0);
  std::string ini;
  for (int i = 0; i <= kIcecastSlots; ++i) {
    const std::string url =
        i < kIcecastSlots ? server.Url("/live.mp3")
                          : "http://127.0.0.1:" + std::to_string(blackHole.Port()) + "/live.mp3";
    ini += "[Slot" + std::to_string(i) + "]\nName=Radio " + std::to_string(i) +
           "\nSource=Stream\nStreamURL=" + url +
           "\nFormat=wav16\nSampleRate=44100\nFlatFilenames=on\nFolder=" +
           dir_.File("rec" + std::to_string(i)) + "\n";
  }
  std::ofstream(dir_.File("Velloran.ini")) << ini;
  config_ = std::make_unique<ConfigFile>(dir_.File("Velloran.ini"));
  std::vector<std::unique_ptr<TSlotInfo>> slots;
  const auto start = [&](int index) -> TSlotInfo& {
    slots.push_back(std::make_unique<TSlotInfo>(*config_, false, index, nullptr));
    slots.back()->OnLogMessage = [this](const void*, const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    slots.back()->Initialize(true);
    slots.back()->StartRecording();
    slots.back()->CycleEncoder();
    return *slots.back();
  };
  for (int i = 0; i < kIcecastSlots; ++i) {
    start(i);
  }
  for (int i = 0; i < kIcecastSlots; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return slots[i]->StreamChannel() != 0; }, 25000))
        << "slot " << i << ": " << slots[i]->StreamStatus();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(8000));  // playing at their usual level
  TSlotInfo& stalled = start(kIcecastSlots);
  ASSERT_TRUE(blackHole.WaitForConnections(1, 10000));

  const auto stopped = std::chrono::steady_clock::now();
  server.Stop();
  ASSERT_TRUE(server.Start()) << server.Error();
  ASSERT_TRUE(server.StartSource("/live.mp3"));
  const double awaySeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  // When each slot had connected again, in seconds from the stop.
  std::vector<double> reconnected(kIcecastSlots, -1.0);
  WaitUntil(
      [&] {
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
        bool all = true;
        for (int i = 0; i < kIcecastSlots; ++i) {
          if (reconnected[i] < 0 && slots[i]->StreamConnects() >= 2) {
            reconnected[i] = now;
          }
          all = all && reconnected[i] >= 0;
        }
        return all;
      },
      kStallMs + 10000);
  // The stalled attempt lasted through all of it, and is then followed by the next one.
  EXPECT_TRUE(blackHole.PeerConnected(0));
  ASSERT_TRUE(blackHole.WaitForConnections(2, kStallMs + 5000)) << stalled.StreamStatus();
  EXPECT_EQ(stalled.StreamStatus(), BassErrorText(BASS_ERROR_TIMEOUT));
  EXPECT_EQ(stalled.StreamChannel(), 0u);

  // All slots end before any file is read, so the reading has the machine to itself.
  std::vector<std::string> files;
  for (const auto& slot : slots) {
    files.push_back(slot->CurrentFilename());
    slot->StopRecording();
    slot->CloseCurrentRecording(false);
  }
  slots.clear();
  for (int i = 0; i < kIcecastSlots; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const auto audio = test::DecodeAudio(files[i]);
    ASSERT_GT(audio.Seconds(), 15.0);
    const double hole = LongestSilence(audio, audio.samples.size());
    EXPECT_GE(reconnected[i], 0.0);
    EXPECT_LE(reconnected[i], awaySeconds + 1.5) << "away " << awaySeconds << " s";
    EXPECT_LE(hole, awaySeconds + 1.5) << "away " << awaySeconds << " s";
  }
}

// A source whose tone changes pitch with every title, the title sent in the metadata block right
// where the change is: each cue index falls on the change in the recorded file, however much
// audio the slot holds in hand.
TEST_F(StreamSlotTest, CueIndexesFallOnTheAudioOfTheirTitles) {
  constexpr int kSeconds = 27;
  constexpr int kTitleSeconds = 3;
  constexpr size_t kBytesPerSecond = 16000;  // 128 kbit/s
  const std::string path = dir_.File("switching.mp3");
  ASSERT_EQ(
      test::RunCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc=0.5*sin(2*PI*t*if(lt(mod(t\\,6)\\,3)\\,440\\,880)):s=44100:d=" +
                            std::to_string(kSeconds),
                        "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", path},
                       {}, 30000),
      0);
  const std::string mp3 = ReadWholeFile(path);
  test::LoopbackHttpServer server;
  server.Route("/icy", [&](int fd) {
    std::string out = "ICY 200 OK\r\nicy-metaint: " + std::to_string(kBytesPerSecond) +
                      "\r\nContent-Type: audio/mpeg\r\n\r\n";
    // A second at a time after each metadata block, the first two at once.
    for (size_t second = 0; (second + 1) * kBytesPerSecond <= mp3.size() && !server.Stopping();
         ++second) {
      out += mp3.substr(second * kBytesPerSecond, kBytesPerSecond);
      const size_t next = second + 1;  // the block stands where this second of audio starts
      std::string meta;
      if (second == 0 || next % kTitleSeconds == 0) {
        meta = "StreamTitle='Song " + std::to_string(second == 0 ? 0 : next / kTitleSeconds) + "';";
      }
      meta.resize((meta.size() + 15) / 16 * 16, '\0');
      out += static_cast<char>(meta.size() / 16) + meta;
      if (!test::LoopbackHttpServer::SendAll(fd, out)) {
        return;
      }
      out.clear();
      if (second >= 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      }
    }
    while (!server.Stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(server.Start());
  TSlotInfo& slot = MakeSlot(server.Url("/icy"));
  slot.CycleEncoder();
  const int lastTitle = kSeconds / kTitleSeconds - 1;
  const std::string lastName = "Song " + std::to_string(lastTitle);
  ASSERT_TRUE(WaitUntil([&] { return slot.CurrentStreamTitle() == lastName; }, 60000))
      << slot.CurrentStreamTitle();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string file = slot.CurrentFilename();
  slot.StopRecording();
  slot.CloseCurrentRecording(false);
  const std::string text = ReadWholeFile(file + ".cue");
  const auto changes = ToneChanges(test::DecodeAudio(file), 440.0, 880.0);
  ASSERT_GE(changes.size(), 4u) << text;
  int checked = 0;
  for (int title = 1; title <= lastTitle; ++title) {
    const int64_t indexMs = IndexAfter(text, "TITLE \"Song " + std::to_string(title) + "\"");
    ASSERT_GE(indexMs, 0) << title << "\n" << text;
    const auto nearest = std::min_element(
        changes.begin(), changes.end(),
        [&](int64_t a, int64_t b) { return std::abs(a - indexMs) < std::abs(b - indexMs); });
    EXPECT_LE(std::abs(*nearest - indexMs), 250) << "Song " << title << " at " << indexMs;
    ++checked;
  }
  EXPECT_EQ(checked, lastTitle);
  slot_.reset();
}

}  // namespace
}  // namespace velloran::slots
