// Stream input of a slot: the stream thread that opens the URL and reopens it whenever it ends,
// the callbacks the audio library calls on its own threads, and the incoming titles.
#include <mutex>

#include "audio/url/UrlStreamControl.h"
#include "core/BassErrorText.h"
#include "core/Clock.h"
#include "slots/CueSheet.h"
#include "slots/MaskedUrl.h"
#include "slots/StreamLocks.h"
#include "slots/StreamTitleText.h"
#include "slots/TSlotInfo.h"

namespace velloran::slots {

namespace {
constexpr DWORD kStreamFlags =
    BASS_UNICODE | BASS_STREAM_DECODE | BASS_STREAM_RESTRATE | BASS_SAMPLE_FLOAT;
constexpr uint32_t kStreamRetryMs = 1000;
constexpr uint32_t kDrainPollMs = 20;
// A connection that decodes no audio this long is dropped and made again: a server that keeps
// the connection but stalls, or trickles a byte now and then (which keeps the read time-out
// from firing), would otherwise leave the slot silent for good.
constexpr uint64_t kNoAudioMs = 5000;
}  // namespace

struct TSlotInfo::StreamRun {
  explicit StreamRun(TSlotInfo* iSlot) : slot(iSlot) {}
  // A flag for the next connection: set by a stop, and by the stream itself when it is freed
  // (which is why each connection gets its own).
  std::shared_ptr<std::atomic<bool>> NewAttempt() {
    std::lock_guard<std::mutex> lock(mutex);
    attempt = std::make_shared<std::atomic<bool>>(stopped.load());
    return attempt;
  }
  // Ends the connection attempt or the stream's reads within a poll slice; any thread.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped.store(true);
    if (attempt) {
      attempt->store(true);
    }
  }
  // Wakes the stream thread at once (the end of a stream is acted on without waiting for the
  // next pass); set before the first stream opens, valid while streams of this run exist.
  void Wake() {
    if (TSimpleThread* waiting = thread.load()) {
      waiting->SignalEvent();
    }
  }
  TSlotInfo* const slot;
  std::atomic<TSimpleThread*> thread{nullptr};
  std::atomic<bool> stopped{false};
  std::atomic<bool> ended{false};  // set by the library's callbacks
  std::atomic<HSTREAM> channel{0};
  std::mutex mutex;  // guards attempt
  std::shared_ptr<std::atomic<bool>> attempt;
};

void TSlotInfo::StartStreamThread() {
  // Shown from the start, not only once the thread runs (the status lock is never taken under
  // fCS).
  SetStreamStatus("Connecting...");
  std::lock_guard<std::recursive_mutex> lock(fCS);
  // Threads of earlier runs that have ended are freed here; the others stay until they end.
  std::erase_if(fRetiredStreamThreads,
                [](const std::unique_ptr<TSimpleThread>& thread) { return thread->Finished(); });
  // Each run has its own state, so a stopped run that is still freeing its stream never touches
  // the next run's. The procedure gets its own thread object, which a stop moves elsewhere.
  auto run = std::make_shared<StreamRun>(this);
  fStreamRun = run;
  auto self = std::make_shared<TSimpleThread*>(nullptr);
  fStreamThread = std::make_unique<TSimpleThread>(
      true, [this, self, run] { StreamThreadProc(**self, *run); },
      "StreamThread Slot " + std::to_string(fIndex));
  *self = fStreamThread.get();
  fStreamThread->Start();
}

void TSlotInfo::RetireStreamThreadLocked() {
  if (fStreamRun) {
    fStreamRun->Stop();
    fStreamRun.reset();
  }
  if (fStreamThread) {
    fStreamThread->Terminate();
    fRetiredStreamThreads.push_back(std::move(fStreamThread));
  }
}

void TSlotInfo::JoinRetiredStreamThreads() {
  std::vector<std::unique_ptr<TSimpleThread>> threads;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    threads.swap(fRetiredStreamThreads);
  }
  threads.clear();  // without fCS: a thread may be waiting for it in a title update
}

bool TSlotInfo::StreamDownloadEnded() const {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  return fStreamRun && fStreamRun->ended.load();
}

void TSlotInfo::StreamThreadProc(TSimpleThread& iThread, StreamRun& iRun) {
  const std::string connectUrl = CurrentStreamURL();
  const std::string url = MaskedUrl(connectUrl);  // as logged
  std::string logged;  // the status last logged, so a failing retry is logged once
  auto report = [&](const std::string& text) {
    SetStreamStatus(text);
    if (text != logged) {
      logged = text;
      DoLogMessage("Stream " + url + ": " + text);
    }
  };
  auto stopping = [&] { return iThread.Terminated() || iRun.stopped.load(); };
  // A dropped stream whose audio still plays while the next connection is made; the next one
  // joins the mixer once it has played out, so nothing overlaps and nothing already downloaded
  // is lost. Freed with the thread at the latest.
  struct Draining {
    HSTREAM channel = 0;
    void Free() {
      if (channel != 0) {
        BASS_StreamFree(channel);
        channel = 0;
      }
    }
    ~Draining() { Free(); }
  } draining;
  bool inMixer = false;  // iRun.channel has been added to the mixer
  bool reconnection = false;
  auto release = [&] {
    if (HSTREAM channel = iRun.channel.exchange(0); channel != 0) {
      fStreamChannel.compare_exchange_strong(channel, 0);  // only while it is still this run's
      BASS_StreamFree(channel);
    }
    inMixer = false;
  };
  auto addToMixer = [&] {
    const HSTREAM channel = iRun.channel.load();
    if (reconnection) {
      audio::UrlStreamMarkContinuation(channel);
    }
    if (!BASS_Mixer_StreamAddChannel(fMixer, channel, 0)) {
      // A stream nobody plays would never end nor be retried: a failed connection.
      const int code = BASS_ErrorGetCode();
      release();
      report("Mixer_StreamAddChannel: BASS Error " + std::to_string(code));
      return;
    }
    inMixer = true;
  };
  uint64_t lastFrames = 0;
  uint64_t lastAudioTick = 0;
  iRun.thread.store(&iThread);
  report("Connecting...");
  while (true) {
    if (stopping()) {
      release();
      return;
    }
    if (iRun.ended.load()) {
      // The download ended: connect again at once while what it delivered plays out.
      if (inMixer) {
        draining.Free();  // an earlier one that has not played out by now never will
        draining.channel = iRun.channel.exchange(0);
        HSTREAM shown = draining.channel;
        fStreamChannel.compare_exchange_strong(shown, 0);
        inMixer = false;
      }
      release();
      reconnection = true;
      report("Reconnecting...");
    } else if (const HSTREAM channel = iRun.channel.load(); channel != 0) {
      const uint64_t frames = audio::UrlStreamDecodedFrames(channel).value_or(0);
      const uint64_t now = TickCount64();
      if (frames != lastFrames || audio::UrlStreamDownloadEnded(channel)) {
        // An ended download plays out what it holds and then says so.
        lastFrames = frames;
        lastAudioTick = now;
      } else if (now - lastAudioTick >= kNoAudioMs) {
        DoLogMessage("Stream " + url + ": no audio for " + std::to_string(kNoAudioMs / 1000) +
                     " s");
        release();
        reconnection = true;
        report("Reconnecting...");
      }
    }
    if (draining.channel != 0 && audio::UrlStreamPlayedOut(draining.channel)) {
      draining.Free();
    }
    if (iRun.channel.load() != 0 && !inMixer && draining.channel == 0) {
      addToMixer();
    }
    if (iRun.channel.load() == 0) {
      iRun.ended.store(false);
      BASS_SetDevice(0);
      // Each slot connects on its own, while the others do too: the opening shares nothing that
      // needs taking in turn (its own libcurl handles and decoder, the handle table's own lock,
      // the error code of this thread), so a server that accepts and then stalls delays only
      // its own slot. A stop sets the attempt's flag, which ends the attempt within a poll
      // slice.
      const HSTREAM channel = audio::StreamCreateURLCancellable(connectUrl.c_str(), kStreamFlags,
                                                                &TSlotInfo::StreamDownloadProc,
                                                                &iRun, iRun.NewAttempt());
      const int error = BASS_ErrorGetCode();
      if (fDeleting.load() || stopping()) {
        if (channel != 0) {
          BASS_StreamFree(channel);
        }
        return;
      }
      if (channel != 0) {
        iRun.channel.store(channel);
        fStreamChannel.store(channel);
        fStreamConnects.fetch_add(1, std::memory_order_relaxed);
        lastFrames = 0;
        lastAudioTick = TickCount64();
        // Titles are applied by the metadata sync when the mixer reaches their audio.
        BASS_ChannelSetSync(channel, BASS_SYNC_META, 0, &TSlotInfo::StreamMetaSyncProc, &iRun);
        BASS_ChannelSetSync(channel, BASS_SYNC_END, 0, &TSlotInfo::StreamEndSyncProc, &iRun);
        DoLogMessage("Stream " + url + ": connected");
        logged.clear();
        if (draining.channel == 0) {
          addToMixer();
        }
      } else {
        report(BassErrorText(error));
      }
    }
    FlushCueSheet();
    if (draining.channel != 0) {
      iThread.WaitForEvent(kDrainPollMs);  // the next stream starts as soon as it has played out
    } else if (!iRun.ended.load()) {
      iThread.WaitForEvent(kStreamRetryMs);
    }
  }
}

void TSlotInfo::StreamDownloadProc(const void* buffer, DWORD /*length*/, void* user) {
  if (buffer == nullptr) {
    auto* run = static_cast<StreamRun*>(user);
    run->ended.store(true);
    run->Wake();
  }
}

void TSlotInfo::StreamEndSyncProc(HSYNC, DWORD channel, DWORD, void* user) {
  auto* run = static_cast<StreamRun*>(user);
  if (channel == run->channel.load()) {
    run->ended.store(true);
  }
  run->Wake();  // a dropped stream has played out: the next one may start
}

void TSlotInfo::StreamMetaSyncProc(HSYNC, DWORD channel, DWORD, void* user) {
  auto* run = static_cast<StreamRun*>(user);
  if (!run->stopped.load()) {
    run->slot->UpdateIncomingStreamTitle(channel);
  }
}

void TSlotInfo::UpdateIncomingStreamTitle() {
  UpdateIncomingStreamTitle(fStreamChannel.load());
}

void TSlotInfo::UpdateIncomingStreamTitle(HSTREAM iChannel) {
  std::string failure;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    const char* tags = BASS_ChannelGetTags(iChannel, BASS_TAG_META);
    if (tags == nullptr || *tags == '\0') {
      return;
    }
    const auto title = ExtractStreamTitle(DecodeMetadataText(tags));
    if (!title) {
      return;
    }
    failure = ApplyStreamTitleLocked(*title);
  }
  if (!failure.empty()) {
    DoLogMessage(failure);
  }
}

std::string TSlotInfo::ApplyStreamTitleLocked(const std::string& iTitle) {
  const uint64_t now = TickCount64();
  fCurrentStreamTitle = iTitle;
  ShownTextChanged();
  fLastMetadataTickCount = now;
  if (fSettings.fStreamingForwardMetadata) {
    if (const HENCODE encoder = fStreamingEncoder.load(); encoder != 0) {
      BASS_Encode_CastSetTitle(encoder, iTitle.c_str(), "");  // only queues it for the sender
    }
  }
  if (!fSettings.fCueSheet || fCurrentFilename.empty()) {
    return {};
  }
  // The title's time in the file: the tick it arrived, from the file's start tick.
  const int64_t ms = static_cast<int64_t>(now) - static_cast<int64_t>(fRecordStartTickCount);
  return fCueSheetFile.AddTitle(iTitle, ms, now).value_or("");
}

void TSlotInfo::StartCueSheetWithCurrentTitleLocked() {
  if (fSettings.fCueSheet && fSettings.fRecordSource == rsStream && StreamChannel() != 0 &&
      !fCurrentStreamTitle.empty()) {
    if (auto line = fCueSheetFile.AddTitle(fCurrentStreamTitle, 0, TickCount64())) {
      DoLogMessage(*line);
    }
  }
}

void TSlotInfo::FlushCueSheet() {
  std::optional<std::string> line;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    line = fCueSheetFile.Flush(TickCount64());
  }
  if (line) {
    DoLogMessage(*line);
  }
}

void TSlotInfo::SetStreamStatus(const std::string& iText) {
  std::lock_guard<std::mutex> lock(StreamStatusLock());
  fStreamStatus = iText;
}

std::string TSlotInfo::StreamStatus() const {
  std::lock_guard<std::mutex> lock(StreamStatusLock());
  return fStreamStatus;
}

std::string TSlotInfo::CurrentStreamURL() const {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  return fCurrentStreamURL;
}

std::string TSlotInfo::StreamDisplayText() const {
  if (StreamChannel() != 0) {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    return fCurrentStreamTitle.empty() ? MaskedUrl(fCurrentStreamURL) : fCurrentStreamTitle;
  }
  return StreamStatus();
}

}  // namespace velloran::slots
