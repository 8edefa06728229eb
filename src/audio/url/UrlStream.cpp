#include "audio/url/UrlStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "audio/url/Playlist.h"

namespace velloran::audio::url {

namespace {

constexpr DWORD kSyncTypeMask = 0x00FFFFFF;
constexpr DWORD kSyncOnetime = 0x80000000u;
constexpr uint32_t kTitlePollMs = 20;  // how often a waiting title checks the mixer's progress
constexpr uint32_t kIdlePollMs = 500;  // the sync thread without titles waiting

engine::ChannelFormat UrlFormat(uint32_t rate, uint32_t channels) {
  engine::ChannelFormat format;
  format.rate = rate;
  format.channels = channels;
  format.isFloat = true;
  format.flags = BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE;
  return format;
}

size_t FifoBytes(uint32_t rate, uint32_t channels) {
  return static_cast<size_t>(std::ceil(rate * UrlStream::kFifoSeconds)) * channels * sizeof(float);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                static_cast<unsigned char>(prefix[i])) {
      return false;
    }
  }
  return true;
}

// Reads a playlist body: at most kMaxPlaylistBytes, within timeoutMs altogether.
int ReadPlaylistBody(HttpReader& reader, uint32_t timeoutMs, std::string& body) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buffer[4096];
  while (body.size() < kMaxPlaylistBytes) {
    const long n = reader.Read(buffer, std::min(sizeof buffer, kMaxPlaylistBytes - body.size()));
    if (n == 0) {
      break;
    }
    if (n < 0) {
      return body.empty() ? reader.LastError() : BASS_OK;  // judge what came
    }
    body.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
  }
  return BASS_OK;
}

}  // namespace

std::shared_ptr<UrlStream> UrlStream::Open(const std::string& url, const Options& options,
                                           int* error) {
  int ignored = 0;
  int& rc = error != nullptr ? *error : ignored;
  if (!IsHttpUrl(url)) {
    rc = BASS_ERROR_ILLPARAM;
    return nullptr;
  }
  Options opened = options;
  if (!opened.cancel) {
    opened.cancel = std::make_shared<std::atomic<bool>>(false);
  }
  const std::atomic<bool>* cancel = opened.cancel.get();
  auto meta = std::make_shared<MetaBox>();
  std::set<std::string> seen;
  std::string current = url;
  for (int depth = 0;; ++depth) {
    seen.insert(current);
    auto reader = std::make_unique<HttpReader>();
    reader->SetMetadataHandler([meta](const std::string& text, uint64_t position) {
      std::lock_guard lock(meta->mutex);
      meta->Add(text, position, false);
    });
    rc = reader->Open(current, HttpReader::Options{options.timeoutMs, options.timeoutMs, cancel});
    if (rc != BASS_OK) {
      return nullptr;
    }
    const std::string& type = reader->ContentType();
    const bool audioType =
        StartsWithNoCase(type, "audio/") || StartsWithNoCase(type, "application/ogg");
    const bool playlistType = IsPlaylistContentType(type);
    const bool textType = StartsWithNoCase(type, "text/");
    const bool playlistUrl = IsPlaylistUrl(current) || IsPlaylistUrl(reader->EffectiveUrl());
    if (playlistType || (!audioType && (textType || playlistUrl))) {
      if (!options.resolvePlaylists) {
        rc = BASS_ERROR_FILEFORM;
        return nullptr;
      }
      std::string body;
      rc = ReadPlaylistBody(*reader, options.timeoutMs, body);
      if (rc != BASS_OK) {
        return nullptr;
      }
      if (!playlistType && !playlistUrl && !LooksLikePlaylist(body)) {
        rc = BASS_ERROR_FILEFORM;  // a web page, an error text: not audio
        return nullptr;
      }
      auto entry = FirstPlaylistEntry(body, reader->EffectiveUrl());
      if (!entry || depth + 1 > kMaxPlaylistDepth || seen.count(*entry) != 0) {
        rc = BASS_ERROR_FILEFORM;  // empty, too deep, or leading back to itself
        return nullptr;
      }
      current = *entry;
      continue;
    }
    // A live stream is paced by its server. Some servers send a Content-Length with a live
    // stream (a huge one, or the size of some buffer), so a length alone does not make a file:
    // any icy-* header (Shoutcast, Icecast) marks a live stream too.
    const bool paced = !reader->ContentLength().has_value() || !reader->IcyHeaders().empty();
    const std::string icyHeaders = reader->IcyHeaders();
    auto decoder = std::make_unique<UrlDecoder>();
    if (options.download != nullptr) {
      DOWNLOADPROC* proc = options.download;
      void* user = options.user;
      decoder->SetByteHook([proc, user](const uint8_t* data, size_t size) {
        proc(data, static_cast<DWORD>(size), user);
      });
    }
    rc = decoder->Open(std::move(reader), cancel, options.timeoutMs);
    if (rc != BASS_OK) {
      return nullptr;
    }
    if (auto title = decoder->TakeCommentTitle()) {
      std::lock_guard lock(meta->mutex);
      meta->Add("StreamTitle='" + *title + "';", 0, true);
    }
    std::shared_ptr<UrlStream> stream(
        new UrlStream(std::move(decoder), std::move(meta), opened, paced));
    stream->icyHeaders_ = icyHeaders;
    rc = BASS_OK;
    return stream;
  }
}

void UrlStream::MetaBox::Add(std::string text, uint64_t at, bool decoded) {
  if (text.empty() || text == latest) {
    return;  // servers repeat the title in every block
  }
  latest = text;
  // The first title is the one playing when the stream starts, wherever its block stands.
  const Title title{std::move(text), any ? at : 0};
  any = true;
  std::deque<Title>& queue = decoded ? byFrames : byBytes;
  if (queue.size() >= kMaxPendingTitles) {
    queue.pop_front();  // a title a block: the older ones would be coalesced anyway
  }
  queue.push_back(title);
}

UrlStream::UrlStream(std::unique_ptr<UrlDecoder> decoder, std::shared_ptr<MetaBox> meta,
                     const Options& options, bool paced)
    : MixerSource(UrlFormat(decoder->Rate(), decoder->Channels())),
      decoder_(std::move(decoder)),
      options_(options),
      paced_(paced),
      cancel_(options.cancel),
      fifo_(FifoBytes(decoder_->Rate(), decoder_->Channels())),
      meta_(std::move(meta)) {}

UrlStream::~UrlStream() {
  Close();
}

void UrlStream::Start(uint32_t handle) {
  handle_ = handle;
  // The thread keeps the stream alive, so a callback that frees the stream cannot pull it away
  // from under the loop.
  thread_ = std::thread([self = shared_from_this()] { self->NetworkLoop(); });
  syncThread_ = std::thread([self = shared_from_this()] { self->SyncLoop(); });
}

void UrlStream::Close() {
  cancel_->store(true);
  { std::lock_guard lock(waitMutex_); }
  waitCv_.notify_all();
  for (std::thread* thread : {&thread_, &syncThread_}) {
    if (thread->joinable()) {
      if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();  // freed from its own callback: the loop ends by itself
      } else {
        thread->join();
      }
    }
  }
}

bool UrlStream::WaitFor(uint32_t ms) {
  std::unique_lock lock(waitMutex_);
  waitCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancel_->load(); });
  return !cancel_->load();
}

size_t UrlStream::AvailableFrames() const noexcept {
  return fifo_.UsedBytes() / Format().FrameBytes();
}

size_t UrlStream::ReadFloat(float* out, size_t frames) noexcept {
  const size_t frameBytes = Format().FrameBytes();
  const size_t n = fifo_.Read(out, frames * frameBytes) / frameBytes;
  read_.fetch_add(n, std::memory_order_release);
  return n;
}

size_t UrlStream::Skip(size_t frames) noexcept {
  const size_t frameBytes = Format().FrameBytes();
  const size_t n = std::min(frames, AvailableFrames());
  fifo_.Consume(n * frameBytes);
  read_.fetch_add(n, std::memory_order_release);
  return n;
}

engine::DriftController::Settings UrlStream::DriftSettings(
    const engine::DriftController::Settings& mixerDefault) const {
  if (!paced_) {
    return mixerDefault;
  }
  // Internet jitter (a retransmission, a busy server) is seconds, not milliseconds: keep a few
  // seconds in hand. A server's start-up burst of about this size then fits in the band.
  engine::DriftController::Settings settings = mixerDefault;
  settings.targetSeconds = kTargetSeconds;
  settings.bandSeconds = 0.5;
  if (continuation_.load()) {
    settings.primeSeconds = kContinuationPrimeSeconds;
  }
  return settings;
}

void UrlStream::Deliver(const float* samples, size_t frames) {
  const size_t frameBytes = Format().FrameBytes();
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
  size_t left = frames * frameBytes;
  while (left > 0) {
    const size_t room = fifo_.FreeBytes() / frameBytes * frameBytes;
    const size_t n = std::min(room, left);
    if (n > 0) {
      fifo_.Write(bytes, n);
      bytes += n;
      left -= n;
    }
    if (left > 0 && !WaitFor(20)) {
      return;  // closing
    }
  }
  decoded_.fetch_add(frames);
}

void UrlStream::Fire(DWORD type) {
  std::vector<Sync> due;
  {
    std::lock_guard lock(syncMutex_);
    for (auto it = syncs_.begin(); it != syncs_.end();) {
      if ((it->type & kSyncTypeMask) == type) {
        due.push_back(*it);
        if ((it->type & kSyncOnetime) != 0) {
          it = syncs_.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
  for (const Sync& sync : due) {
    if (cancel_->load()) {
      return;
    }
    sync.proc(sync.id, handle_, 0, sync.user);
  }
}

void UrlStream::StampTitles(bool all) {
  const int64_t position = all ? -1 : decoder_->PacketPosition();
  bool stamped = false;
  {
    std::lock_guard lock(meta_->mutex);
    if (auto title = decoder_->TakeCommentTitle()) {
      // The comments of the next chained stream come with its first packet.
      meta_->Add("StreamTitle='" + *title + "';", decoded_.load(), true);
      stamped = true;
    }
    while (!meta_->byBytes.empty() &&
           (position < 0 || meta_->byBytes.front().at <= static_cast<uint64_t>(position))) {
      MetaBox::Title title = std::move(meta_->byBytes.front());
      meta_->byBytes.pop_front();
      title.at = decoded_.load();
      if (meta_->byFrames.size() >= kMaxPendingTitles) {
        meta_->byFrames.pop_front();
      }
      meta_->byFrames.push_back(std::move(title));
      stamped = true;
    }
  }
  if (stamped) {
    WakeSyncThread();
  }
}

void UrlStream::WakeSyncThread() {
  {
    std::lock_guard lock(waitMutex_);
    syncWake_ = true;
  }
  waitCv_.notify_all();
}

bool UrlStream::WaitForSync(uint32_t ms) {
  std::unique_lock lock(waitMutex_);
  waitCv_.wait_for(lock, std::chrono::milliseconds(ms),
                   [this] { return cancel_->load() || syncWake_; });
  syncWake_ = false;
  return !cancel_->load();
}

void UrlStream::NetworkLoop() {
  const uint32_t rate = Format().rate;
  const size_t capacityFrames = fifo_.Capacity() / Format().FrameBytes();
  size_t leadFrames = capacityFrames;
  if (!paced_) {
    leadFrames = static_cast<size_t>(kFileLeadSeconds * rate);
  } else if (options_.restrictRate) {
    leadFrames = static_cast<size_t>(kRestrictLeadSeconds * rate);
  }
  const auto sink = [this](const float* samples, size_t frames) {
    StampTitles(false);
    Deliver(samples, frames);
  };
  while (!cancel_->load()) {
    while (AvailableFrames() >= leadFrames) {
      if (!WaitFor(20)) {
        return;
      }
    }
    const int rc = decoder_->DecodeNext(sink);
    if (rc <= 0) {
      break;
    }
  }
  StampTitles(true);  // titles after the last audio start where it ends
  ended_.store(true);
  if (cancel_->load()) {
    return;
  }
  // Said at once, so that the caller can connect again while what was delivered still plays.
  if (options_.download != nullptr) {
    options_.download(nullptr, 0, options_.user);
  }
  // Wait until the mixer has played what was delivered, then let the sync thread tell the rest.
  size_t last = AvailableFrames();
  uint32_t idle = 0;
  while (!cancel_->load() && last > 0 && idle < kDrainIdleMs) {
    if (!WaitFor(20)) {
      return;
    }
    const size_t now = AvailableFrames();
    idle = now == last ? idle + 20 : 0;
    last = now;
  }
  drained_.store(true);
  WakeSyncThread();
}

bool UrlStream::FireTitles(bool everything) {
  while (!cancel_->load()) {
    {
      std::lock_guard lock(meta_->mutex);
      if (meta_->byFrames.empty() ||
          (!everything && meta_->byFrames.front().at >= read_.load(std::memory_order_acquire))) {
        return true;
      }
      // What MetaTag answers while the syncs of this title run.
      meta_->heard = std::move(meta_->byFrames.front().text);
      meta_->byFrames.pop_front();
    }
    Fire(BASS_SYNC_META);
  }
  return false;
}

void UrlStream::SyncLoop() {
  while (!cancel_->load()) {
    const bool drained = drained_.load();
    if (!FireTitles(drained)) {
      return;
    }
    if (drained) {
      playedOut_.store(true);
      Fire(BASS_SYNC_END);
      return;
    }
    bool waiting = false;
    {
      std::lock_guard lock(meta_->mutex);
      waiting = !meta_->byFrames.empty();
    }
    if (!WaitForSync(waiting ? kTitlePollMs : kIdlePollMs)) {
      return;
    }
  }
}

std::string UrlStream::MetaTag() const {
  std::lock_guard lock(meta_->mutex);
  if (!meta_->heard.empty()) {
    return meta_->heard;
  }
  if (!meta_->byFrames.empty()) {
    return meta_->byFrames.front().text;
  }
  return meta_->byBytes.empty() ? std::string() : meta_->byBytes.front().text;
}

uint32_t UrlStream::AddSync(DWORD type, SYNCPROC* proc, void* user) {
  std::lock_guard lock(syncMutex_);
  const uint32_t id = nextSync_++;
  syncs_.push_back(Sync{id, type, proc, user});
  return id;
}

bool UrlStream::RemoveSync(uint32_t sync) {
  std::lock_guard lock(syncMutex_);
  const auto it =
      std::find_if(syncs_.begin(), syncs_.end(), [sync](const Sync& s) { return s.id == sync; });
  if (it == syncs_.end()) {
    return false;
  }
  syncs_.erase(it);
  return true;
}

}  // namespace velloran::audio::url
