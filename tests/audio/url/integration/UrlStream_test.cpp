// URL streams against scripted servers on loopback: the error codes of bad answers, an ICY
// stream with hostile metadata, a playlist leading to it, and the end notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/bass.h"
#include "audio/engine/HandleTable.h"
#include "audio/url/UrlStream.h"
#include "audio/url/UrlStreamControl.h"
#include "support/IcecastServer.h"
#include "support/LoopbackHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace velloran::audio::url {
namespace {

using test::LoopbackHttpServer;

// Interval of the ICY stream: the length byte and its metadata follow every 8192 audio bytes. The
// /icy route uses the same value for its icy-metaint header and for the size of each audio chunk,
// so the two always agree.
constexpr size_t kMetaInt = 8192;

// Reads the whole file as bytes. The fixtures built with ffmpeg come back as exact byte strings,
// so their sizes can be compared with the counts the download callback sees.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream's own threads update these counters through the callbacks below, so they are atomics.
// The test thread polls them with WaitUntil.
struct Events {
  std::atomic<int> meta{0};
  std::atomic<int> end{0};
  std::atomic<int> downloadEnd{0};
  std::atomic<uint64_t> bytes{0};
};

void OnSync(HSYNC, DWORD, DWORD, void* user) {
  auto* e = static_cast<Events*>(user);
  ++e->meta;
}
void OnEnd(HSYNC, DWORD, DWORD, void* user) {
  ++static_cast<Events*>(user)->end;
}
// A null buffer marks the end of the download; any other call adds its length. The playlist test
// expects the total to equal the MP3's size, so no metadata byte may be counted here.
void OnDownload(const void* buffer, DWORD length, void* user) {
  auto* e = static_cast<Events*>(user);
  if (buffer == nullptr) {
    ++e->downloadEnd;
  } else {
    e->bytes += length;
  }
}

using velloran::test::WaitUntil;

class UrlStreamTest : public ::testing::Test {
 protected:
  // Builds the fixtures once for the whole suite. The fixture holds them through raw static
  // pointers, which TearDownTestSuite frees. Each ffmpeg run must exit with 0 within 30 s.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    ASSERT_EQ(test::RunCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=44100:duration=6", "-ac", "2",
                                "-c:a", "libmp3lame", "-b:a", "128k", dir_->File("tone.mp3")},
                               {}, 30000),
              0);
    mp3_ = new std::string(ReadFile(dir_->File("tone.mp3")));
    // Two Ogg streams one after the other, as a server sends them when the title changes: the
    // second has its own serial number, header packets, comments and format.
    chains_ = new std::map<std::string, std::string>();
    // For each codec, two parts are rendered into the same part.ogg (overwritten thanks to -y) and
    // appended. The second part differs in rate, channel count and tags, so the stream has to
    // switch format at the joint.
    for (const std::string codec : {"libvorbis", "libopus"}) {
      std::string chain;
      const std::vector<std::vector<std::string>> parts = {
          {"-ar", "48000", "-ac", "2", "-metadata", "title=One"},
          {"-ar", codec == "libopus" ? "24000" : "44100", "-ac", "1", "-metadata", "artist=Band",
           "-metadata", "title=Two"}};
      for (const auto& options : parts) {
        std::vector<std::string> argv = {"ffmpeg",    "-y",    "-hide_banner",
                                         "-loglevel", "error", "-f",
                                         "lavfi",     "-i",    "sine=frequency=440:duration=3"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-c:a", codec, "-f", "ogg", dir_->File("part.ogg")});
        ASSERT_EQ(test::RunCommand(argv, {}, 30000), 0);
        chain += ReadFile(dir_->File("part.ogg"));
      }
      (*chains_)["/chain-" + codec + ".ogg"] = chain;
    }
  }
  static void TearDownTestSuite() {
    delete mp3_;
    delete chains_;
    delete dir_;
  }

  // A 1 s network time-out lets /stall fail quickly. Playlist handling is switched on so that
  // /list.pls is followed to /icy.
  void SetUp() override {
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000);
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    // Padding with 'y' makes the block exactly 4080 bytes, which is 255 × 16, the largest size one
    // length byte can announce. It has no closing quote or semicolon.
    const std::string unterminated = "StreamTitle='" + std::string(4000, 'x');  // 4080 bytes
    std::string first = unterminated + std::string(4080 - unterminated.size(), 'y');
    server_.Route("/icy", [this, first](int fd) {
      std::string body =
          "ICY 200 OK\r\nicy-name: Test\r\nicy-metaint: " + std::to_string(kMetaInt) +
          "\r\nContent-Type: audio/mpeg\r\n\r\n";
      size_t block = 0;
      // The first pass sends the headers, and later passes send the previous chunk and its
      // metadata. The break after the last audio chunk means no metadata follows the final,
      // possibly short, chunk.
      for (size_t at = 0; at < mp3_->size() && !server_.Stopping(); at += kMetaInt) {
        // Half a second of audio at a time, a little faster than it plays.
        LoopbackHttpServer::SendAll(fd, body);
        body.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        body += mp3_->substr(at, kMetaInt);
        if (at + kMetaInt >= mp3_->size()) {
          break;
        }
        std::string meta;
        // Only blocks 0 and 3 carry text. Every other block sends an empty meta, so its length
        // byte is 0 and no bytes follow.
        if (block == 0) {
          meta = first;  // the longest block there is, without terminator
        } else if (block == 3) {
          meta = "StreamTitle='Caf\xE9 It''s';StreamUrl='';";
        }
        ++block;
        // Rounds up to 16-byte units. The title in block 3 is 38 bytes, so it is padded to 48 and
        // its length byte is 3. The 4080-byte block gives 255.
        const size_t padded = (meta.size() + 15) / 16 * 16;
        body.push_back(static_cast<char>(padded / 16));
        body += meta + std::string(padded - meta.size(), '\0');
      }
      LoopbackHttpServer::SendAll(fd, body);
    });
    for (const auto& [path, chain] : *chains_) {
      // The chain is captured by reference into the static map, which lives until
      // TearDownTestSuite. Each piece is 4 KiB, sent every 50 ms.
      server_.Route(path, [this, &chain = chain](int fd) {
        LoopbackHttpServer::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n");
        constexpr size_t kPiece = 4096;
        for (size_t at = 0; at < chain.size() && !server_.Stopping(); at += kPiece) {
          LoopbackHttpServer::SendAll(fd, chain.substr(at, kPiece));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
    }
    server_.RouteText("/page", "text/html", "<html><body>Hello</body></html>");
    // Redirects to itself without end; the test expects BASS_ERROR_FILEOPEN for it.
    server_.Route("/loop", [](int fd) {
      LoopbackHttpServer::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
    });
    // Sends only the headers and then nothing until the server stops, so opening it runs into the
    // network time-out.
    server_.Route("/stall", [this](int fd) {
      LoopbackHttpServer::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
      while (!server_.Stopping()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // The same MP3 with a Content-Length, once from a live server (ICY headers), once as a file.
    server_.Route("/live-with-length", [this](int fd) {
      // The largest signed 32-bit value as the Content-Length, next to an icy-br header.
      // ALiveStreamWithAContentLengthIsStillLive expects this stream to be paced.
      LoopbackHttpServer::SendAll(fd,
                                  "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-br: 128\r\n"
                                  "Content-Length: 2147483647\r\n\r\n" +
                                      *mp3_);
    });
    // The same bytes without ICY headers, which the paced test expects to be treated as a file.
    server_.RouteText("/file.mp3", "audio/mpeg", *mp3_);
    // One playlist has no entries and the other only points at itself; both are expected to fail
    // with BASS_ERROR_FILEFORM.
    server_.RouteText("/empty.m3u", "audio/x-mpegurl", "#EXTM3U\n");
    server_.RouteText("/self.pls", "audio/x-scpls", "[playlist]\nFile1=/self.pls\n");
    server_.RouteText("/list.pls", "text/plain", "[playlist]\nNumberOfEntries=1\nFile1=/icy\n");
    ASSERT_TRUE(server_.Start());
  }

  LoopbackHttpServer server_;
  static test::TempDir* dir_;
  static std::string* mp3_;
  static std::map<std::string, std::string>* chains_;  // path -> chained Ogg stream
};

test::TempDir* UrlStreamTest::dir_ = nullptr;
std::string* UrlStreamTest::mp3_ = nullptr;
std::map<std::string, std::string>* UrlStreamTest::chains_ = nullptr;

// The first URL uses a port with no listener, which gives no network error code. The last one has
// a scheme other than http.
TEST_F(UrlStreamTest, BadAnswersGiveTheirErrorCodes) {
  const std::pair<std::string, int> cases[] = {
      {"http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/x", BASS_ERROR_NONET},
      {server_.Url("/page"), BASS_ERROR_FILEFORM},
      {server_.Url("/loop"), BASS_ERROR_FILEOPEN},
      {server_.Url("/missing"), BASS_ERROR_FILEOPEN},
      {server_.Url("/stall"), BASS_ERROR_TIMEOUT},
      {server_.Url("/empty.m3u"), BASS_ERROR_FILEFORM},
      {server_.Url("/self.pls"), BASS_ERROR_FILEFORM},
      {"ftp://127.0.0.1/x", BASS_ERROR_ILLPARAM},
  };
  // Each URL must yield no handle, and the error code must be set by that failed call.
  for (const auto& [url, code] : cases) {
    EXPECT_EQ(BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, nullptr,
                                   nullptr),
              0u)
        << url;
    EXPECT_EQ(BASS_ErrorGetCode(), code) << url;
  }
}

TEST_F(UrlStreamTest, IcyStreamThroughAPlaylistDecodesWithItsTitlesAndEnds) {
  Events events;
  const HSTREAM stream = BASS_StreamCreateURL(
      server_.Url("/list.pls").c_str(), 0,
      BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_STREAM_RESTRATE, &OnDownload,
      &events);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
  EXPECT_EQ(info.freq, 44100u);
  EXPECT_EQ(info.chans, 2u);
  // The syncs are set after the stream is created. The end sync fires once the roughly 6 s of MP3
  // has arrived in its 200 ms chunks.
  ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_META, 0, &OnSync, &events), 0u);
  ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, &OnEnd, &events), 0u);
  const char* icy = BASS_ChannelGetTags(stream, BASS_TAG_ICY);
  ASSERT_NE(icy, nullptr);
  EXPECT_STREQ(icy, "icy-name: Test");

  ASSERT_TRUE(WaitUntil([&] { return events.end.load() == 1; }, 20000));
  EXPECT_EQ(events.downloadEnd.load(), 1);
  // Every byte of the MP3 and nothing of the metadata reached the decoder.
  EXPECT_EQ(events.bytes.load(), mp3_->size());
  auto source = HandleTable::Instance().FindAs<UrlStream>(stream);
  ASSERT_TRUE(source);
  // The decoded length must match the 6 s tone to within 0.1 s, so no audio was lost across the
  // metadata blocks.
  EXPECT_NEAR(static_cast<double>(source->DecodedFrames()) / 44100.0, 6.0, 0.1);
  EXPECT_GE(events.meta.load(), 1);
  const char* meta = BASS_ChannelGetTags(stream, BASS_TAG_META);
  ASSERT_NE(meta, nullptr);
  // The tag holds block 3's text exactly as sent, including the 0xE9 byte and the doubled quote.
  EXPECT_STREQ(meta, "StreamTitle='Caf\xE9 It''s';StreamUrl='';");
  EXPECT_TRUE(BASS_StreamFree(stream));
  // Once the handle is freed, the tag lookup on it yields null.
  EXPECT_EQ(BASS_ChannelGetTags(stream, BASS_TAG_META), nullptr);
}

// Stores the meta tag as it stands at each sync, or an empty string when there is none. The
// resulting list shows the order of the titles.
void OnMetaRecord(HSYNC, DWORD channel, DWORD, void* user) {
  auto* titles = static_cast<std::vector<std::string>*>(user);
  const char* meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
  titles->push_back(meta != nullptr ? meta : "");
}

TEST_F(UrlStreamTest, ChainedOggContinuesWithTheNextStreamsTitle) {
  for (const auto& [path, chain] : *chains_) {
    SCOPED_TRACE(path);
    Events events;
    const HSTREAM stream = BASS_StreamCreateURL(
        server_.Url(path).c_str(), 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, &OnDownload, &events);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    // The first part's title is readable as soon as the stream is created, before any sync is set.
    const char* first = BASS_ChannelGetTags(stream, BASS_TAG_META);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "StreamTitle='One';");
    std::vector<std::string> titles;  // written by the stream's thread until the end
    ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_META, 0, &OnMetaRecord, &titles), 0u);
    ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, &OnEnd, &events), 0u);
    ASSERT_TRUE(WaitUntil([&] { return events.end.load() == 1; }, 20000));
    // Both streams decoded in one go, the second one converted to the format of the first.
    auto source = HandleTable::Instance().FindAs<UrlStream>(stream);
    ASSERT_TRUE(source);
    // The rate stays that of the first part, 48000. The second part, which is 44100 or 24000 Hz
    // mono, is converted to it.
    EXPECT_EQ(source->Format().rate, 48000u);
    EXPECT_NEAR(static_cast<double>(source->DecodedFrames()) / 48000.0, 6.0, 0.1);
    // Every byte of both chained parts passed through the download callback.
    EXPECT_EQ(events.bytes.load(), chain.size());
    // Each title told once, in the order of the stream, with the tag text of its own audio
    // (nobody plays this stream, so they are told before its end).
    EXPECT_EQ(titles,
              (std::vector<std::string>{"StreamTitle='One';", "StreamTitle='Band - Two';"}));
    EXPECT_TRUE(BASS_StreamFree(stream));
  }
}

TEST_F(UrlStreamTest, ALiveStreamWithAContentLengthIsStillLive) {
  const std::pair<std::string, bool> cases[] = {
      {"/live-with-length", true},
      {"/file.mp3", false},
      {"/icy", true},
  };
  for (const auto& [path, live] : cases) {
    const HSTREAM stream = BASS_StreamCreateURL(
        server_.Url(path).c_str(), 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, nullptr, nullptr);
    ASSERT_NE(stream, 0u) << path << " " << BASS_ErrorGetCode();
    const auto source = HandleTable::Instance().FindAs<UrlStream>(stream);
    ASSERT_TRUE(source);
    // A file served with a length must not be paced, while both ICY-style servers must be.
    EXPECT_EQ(source->Paced(), live) << path;
    EXPECT_TRUE(BASS_StreamFree(stream));
  }
}

// A connection attempt to a server that accepts and says nothing ends as soon as its cancel flag
// is set, long before the time-out.
TEST_F(UrlStreamTest, ACancelledAttemptEndsAtOnce) {
  // With a minute-long time-out, only the cancel flag can end the attempt within the 10 s the test
  // allows.
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 60000);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Sets the flag after 300 ms, while the call below is still waiting on /stall.
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  const HSTREAM stream = velloran::audio::StreamCreateURLCancellable(
      server_.Url("/stall").c_str(), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, nullptr, nullptr,
      cancel);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Joined before the checks, so that the thread is no longer joinable when it goes out of scope.
  stopper.join();
  EXPECT_EQ(stream, 0u);
  // A cancelled attempt reports BASS_ERROR_ENDED rather than a time-out.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
  EXPECT_LT(seconds, 10.0);  // the time-out is a minute
}

}  // namespace
}  // namespace velloran::audio::url
