#pragma once
// A stream opened from a URL (BASS_StreamCreateURL): a mixer source whose audio is downloaded
// and decoded on a network thread of its own into a bounded FIFO of float frames, which the
// mixer reads like a push stream. A live stream (no Content-Length) is paced by its server, so
// the mixer's drift control keeps the FIFO level near a target of a few seconds and follows a
// sender whose clock runs fast or slow; a running-dry FIFO gives silence (counted by the mixer
// input), never a wait on the pull thread. A file of known length is read on demand instead,
// a few seconds ahead of the mixer.
//
// Opening (Open) runs on the caller's thread and returns once the format is known: playlists
// are resolved to their first entry (at most kMaxPlaylistDepth levels, no URL twice), the
// connection and the format search each end after the time-out, or at once when the caller's
// cancel flag is set.
//
// Notifications: the download callback (network thread) gets the audio bytes as they arrive and,
// as soon as the download has ended, a call without data, so the caller can connect again while
// what was delivered still plays. The syncs run on the stream's sync thread, in the order of the
// stream: BASS_SYNC_META when the mixer reaches the audio a title belongs to (ICY metadata is
// placed by its byte position in the stream, the comments of a chained Ogg stream by the packet
// that brings them; either way as "StreamTitle='...';"), BASS_SYNC_END once the stream has ended
// and its audio has been played (or nobody has read it for kDrainIdleMs). Titles that nobody
// reached by then are told before the end. A callback may free the stream.
//
// Thread contract: Open, Start, Close, AddSync, RemoveSync, MetaTag, MarkContinuation on control
// threads (MetaTag and the sync list take a small mutex each); AvailableFrames/ReadFloat/Skip on
// the pull thread only (lock-free). Close waits for the network and sync threads (unless called
// on one of them).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/engine/MixerSource.h"
#include "audio/engine/SpscFifo.h"
#include "audio/url/UrlDecoder.h"

namespace velloran::audio::url {

class UrlStream final : public engine::MixerSource, public std::enable_shared_from_this<UrlStream> {
 public:
  struct Options {
    uint32_t timeoutMs = 5000;
    uint32_t readTimeoutMs = 5000;
    bool resolvePlaylists = true;
    bool restrictRate = false;
    DOWNLOADPROC* download = nullptr;
    void* user = nullptr;
    // Ends the opening and, later, the network thread's reads within a poll slice (~50 ms) when
    // it becomes true; Close sets it. A flag of the stream's own when none is given.
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  static constexpr double kFifoSeconds = 16.0;
  static constexpr double kTargetSeconds = 4.0;         // drift-control level of a live stream
  static constexpr double kFileLeadSeconds = 2.0;       // read-ahead of a file of known length
  static constexpr double kRestrictLeadSeconds = 10.0;  // read-ahead cap with restricted rate
  // Level a stream that continues a dropped one starts at (see MarkContinuation).
  static constexpr double kContinuationPrimeSeconds = 0.5;
  static constexpr uint32_t kDrainIdleMs = 2000;  // nobody plays the rest: give up waiting
  static constexpr size_t kMaxPendingTitles = 256;

  // Opens the URL; nullptr with *error set on failure.
  static std::shared_ptr<UrlStream> Open(const std::string& url, const Options& options,
                                         int* error);
  ~UrlStream() override;

  // Starts the network thread; handle is the stream's own handle (for the callbacks).
  void Start(uint32_t handle);
  void Close() override;

  size_t AvailableFrames() const noexcept override;
  size_t ReadFloat(float* out, size_t frames) noexcept override;
  size_t Skip(size_t frames) noexcept override;
  bool Paced() const noexcept override { return paced_; }
  bool Ended() const noexcept override { return ended_.load(); }
  engine::DriftController::Settings DriftSettings(
      const engine::DriftController::Settings& mixerDefault) const override;

  // The Shoutcast-style title text ("StreamTitle='...';...") of the audio the mixer has reached;
  // before any, the stream's first title; empty when none.
  std::string MetaTag() const;
  // This stream takes over from one that dropped: once added to a mixer it starts at
  // kContinuationPrimeSeconds instead of the usual level (the audio already missed is not made
  // longer by waiting). Call before adding it.
  void MarkContinuation() noexcept { continuation_.store(true); }
  // The answer's icy-* headers ("name: value" lines).
  std::string IcyHeaders() const { return icyHeaders_; }
  uint32_t AddSync(DWORD type, SYNCPROC* proc, void* user);
  bool RemoveSync(uint32_t sync);
  uint64_t DecodedFrames() const noexcept { return decoded_.load(); }
  // True once the stream has ended and its audio has been played (or given up on).
  bool PlayedOut() const noexcept { return playedOut_.load(); }

 private:
  // The titles, written by the reader's metadata handler (from the first byte on, before this
  // object exists) and by the network thread, taken by the sync thread.
  struct MetaBox {
    struct Title {
      std::string text;
      uint64_t at;  // where it starts: a body byte position, then a frame position
    };
    std::mutex mutex;
    std::string heard;           // the title of the audio the mixer has reached
    std::deque<Title> byBytes;   // arrived, not yet decoded
    std::deque<Title> byFrames;  // decoded, not yet reached by the mixer
    std::string latest;          // the last title in the order of the stream
    bool any = false;
    void Add(std::string text, uint64_t at, bool decoded);
  };

  UrlStream(std::unique_ptr<UrlDecoder> decoder, std::shared_ptr<MetaBox> meta,
            const Options& options, bool paced);  // options.cancel set
  void NetworkLoop();
  void SyncLoop();
  // Titles whose bytes the decoder has reached (all: every title that arrived) start at the
  // frames decoded so far.
  void StampTitles(bool all);
  void WakeSyncThread();
  bool WaitForSync(uint32_t ms);  // false when closing
  // Fires the META syncs of the titles the mixer has reached (all with everything); false when
  // the stream is closing.
  bool FireTitles(bool everything);
  void Deliver(const float* samples, size_t frames);
  bool WaitFor(uint32_t ms);  // false when closing
  void Fire(DWORD type);

  struct Sync {
    uint32_t id;
    DWORD type;
    SYNCPROC* proc;
    void* user;
  };

  std::unique_ptr<UrlDecoder> decoder_;
  Options options_;
  bool paced_;
  std::string icyHeaders_;
  std::shared_ptr<std::atomic<bool>> cancel_;  // also read by the decoder's reader
  engine::SpscFifo fifo_;
  std::atomic<uint64_t> decoded_{0};
  std::atomic<uint64_t> read_{0};  // frames the mixer has taken
  std::atomic<bool> ended_{false};
  std::atomic<bool> drained_{false};    // ended and played (network thread -> sync thread)
  std::atomic<bool> playedOut_{false};  // ... and its titles and end told
  std::atomic<bool> continuation_{false};
  uint32_t handle_ = 0;
  std::thread thread_;
  std::thread syncThread_;
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
  bool syncWake_ = false;  // under waitMutex_

  std::shared_ptr<MetaBox> meta_;

  std::mutex syncMutex_;
  std::vector<Sync> syncs_;
  uint32_t nextSync_ = 1;
};

}  // namespace velloran::audio::url
