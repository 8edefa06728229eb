/*
 * Moves a channel's float samples to a file or an external program. Intake trims each block to the
 * intake window and pushes it into the queue. A writer thread started by Start drains the queue,
 * after any stream header, into the chosen PcmOutput and feeds an optional PCM tap. Output deaths,
 * queue drops and outlet failures become notifications posted to the service thread through a weak
 * reference. Stop raises stopRequested_ and lets the writer finish within the stop time-out, then
 * shuts the program down against the same deadline and closes the outlets; the order is a factory,
 * then Start, then Stop.
 */
#include "audio/encode/Encoder.h"

#include "audio/engine/Mixer.h"

#include <pthread.h>

#include <algorithm>

#include "audio/bass.h"
#include "audio/encode/EncoderService.h"

namespace velloran::audio {

namespace {

// Capacity in bytes of 16-bit interleaved PCM for the clamped duration: 10000 ms at 48000 Hz
// stereo gives 10000 * 48000 / 1000 = 480000 frames of 4 bytes, 1920000 bytes, while a queueMs of
// 50 is first raised to 200.
size_t QueueBytes(const EncoderFormat& format, uint32_t queueMs) {
  const uint64_t ms = std::clamp(queueMs, Encoder::kMinQueueMs, Encoder::kMaxQueueMs);
  const uint64_t frameBytes = 2ull * format.channels;
  // Multiplying before dividing by 1000 keeps fractional milliseconds' worth of frames, and the
  // 64-bit operands hold the product even at the largest length and rate.
  return static_cast<size_t>(ms * format.sampleRate / 1000 * frameBytes);
}

// A zero rate or zero channels would size the queue at zero bytes; the upper caps bound the size
// QueueBytes computes.
bool ValidFormat(const EncoderFormat& format) {
  return format.sampleRate > 0 && format.sampleRate <= 1000000 && format.channels > 0 &&
         format.channels <= 64;
}

}  // namespace

// Only the queue is allocated here; target, output and preamble are filled in by the factory that
// creates the encoder.
Encoder::Encoder(PrivateTag, EncoderFormat format, const Options& options)
    : format_(format),
      options_(options),
      queue_(std::make_unique<EncoderQueue>(QueueBytes(format, options.queueMs))) {}

Encoder::~Encoder() {
  Stop();
}

std::shared_ptr<Encoder> Encoder::ForFile(const std::string& path, EncoderFormat format,
                                          const WavWriter::Options& wav, const Options& options,
                                          int* error) {
  if (!ValidFormat(format)) {
    *error = BASS_ERROR_ILLPARAM;
    return nullptr;
  }
  try {
    // PrivateTag lets make_shared reach the constructor while only the factories can name the tag,
    // so every encoder lives in a shared_ptr, which weak_from_this in PostNotify needs.
    auto encoder = std::make_shared<Encoder>(PrivateTag{}, format, options);
    encoder->target_ = path;
    // The file is not created here; Start opens it and reports a failed create as
    // BASS_ERROR_CREATE.
    encoder->wav_ = std::make_unique<WavWriter>(format.sampleRate, format.channels, wav);
    return encoder;
  } catch (const std::bad_alloc&) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
}

std::shared_ptr<Encoder> Encoder::ForProcess(const std::string& commandLine, EncoderFormat format,
                                             bool wavHeader, DataCallback onData,
                                             const Options& options, int* error) {
  if (!ValidFormat(format)) {
    *error = BASS_ERROR_ILLPARAM;
    return nullptr;
  }
  try {
    auto encoder = std::make_shared<Encoder>(PrivateTag{}, format, options);
    encoder->target_ = commandLine;
    // The process object is only constructed; the program is spawned by Start.
    encoder->process_ = std::make_unique<EncoderProcess>();
    if (wavHeader) {
      encoder->preamble_ = WavWriter::StreamHeader(format.sampleRate, format.channels);
    }
    // The exit callback runs on the output thread, which ends before the encoder does.
    Encoder* self = encoder.get();
    // A raw pointer rather than a shared one, so the process's exit callback does not keep its own
    // encoder alive.
    encoder->process_->SetCallbacks(std::move(onData), [self] { self->MarkDead(); });
    return encoder;
  } catch (const std::bad_alloc&) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
}

int Encoder::Start() {
  // A second call, or one after Stop, returns BASS_ERROR_ALREADY; output_ stays null after a
  // failed open or spawn, so such a start can be retried.
  if (output_ != nullptr || stopRequested_.load()) {
    return BASS_ERROR_ALREADY;
  }
  if (wav_) {
    if (wav_->Open(target_) != 0) {
      return BASS_ERROR_CREATE;
    }
    // output_ points into wav_ or process_, both owned by the encoder, so it stays valid for the
    // encoder's life.
    output_ = wav_.get();
  } else {
    if (const int rc = process_->Start(target_); rc != BASS_OK) {
      return rc;
    }
    output_ = process_.get();
  }
  // The writer starts only after the output is open, so its first Write never meets an unopened
  // target.
  return StartWriter();
}

int Encoder::StartWriter() {
  try {
    // std::thread reports a failed thread creation as std::system_error, mapped here to
    // BASS_ERROR_MEM; output_ is already set, so Stop then finishes the output directly.
    writer_ = std::thread([this] { WriterLoop(); });
  } catch (const std::system_error&) {
    return BASS_ERROR_MEM;
  }
  return BASS_OK;
}

void Encoder::SetFrameClock(std::shared_ptr<const engine::Mixer> mixer, uint64_t from) {
  frameClock_ = std::move(mixer);
  // The release store pairs with the acquire loads in Intake.
  intakeFrom_.store(from, std::memory_order_release);
}

void Encoder::Intake(const float* samples, size_t count) noexcept {
  // Once the output is dead, blocks are not even queued, so the pull thread skips converting audio
  // that would only be discarded.
  if (dead_.load(std::memory_order_relaxed)) {
    return;
  }
  if (frameClock_ && format_.channels > 0) {
    // The mixer counts its position after each block, so during the block it is the block's
    // first frame.
    const uint64_t frameBytes = sizeof(float) * format_.channels;
    // Example with 2 channels: frameBytes is 8, a position of 8000 bytes gives first = 1000, and
    // 512 samples span frames 1000 up to 1256.
    const uint64_t first = frameClock_->Position() / frameBytes;
    const uint64_t last = first + count / format_.channels;
    uint64_t windowFrom = intakeFrom_.load(std::memory_order_acquire);
    uint64_t windowEnd = intakeEnd_.load(std::memory_order_acquire);
    // kEnd can only pull the end earlier than the stored one, while kFrom replaces the start
    // outright, so the ending and the beginning file meet at the same cut frame.
    switch (cutEdge_.load(std::memory_order_acquire)) {
      case CutEdge::kEnd:
        windowEnd = std::min(windowEnd, frameClock_->BlockCut());
        break;
      case CutEdge::kFrom:
        windowFrom = frameClock_->BlockCut();
        break;
      case CutEdge::kNone:
        break;
    }
    // Continuing the example with a window start of 1100: from = 1100 and end = 1256, so 200
    // samples are skipped and 312 kept; a window wholly outside the block returns without
    // queueing.
    const uint64_t from = std::max(first, windowFrom);
    const uint64_t end = std::min(last, windowEnd);
    if (from >= end) {
      return;
    }
    samples += (from - first) * format_.channels;
    count = static_cast<size_t>(end - from) * format_.channels;
  }
  // The push converts to 16-bit PCM and never blocks the pull thread; a full queue drops the block
  // and counts it.
  queue_->PushFloat(samples, count);
}

void Encoder::WriterLoop() {
  pthread_setname_np(pthread_self(), "enc-writer");
  using Result = PcmOutput::WriteResult;
  // The stream header goes first; a program that does not take even that is given up at stop.
  size_t headerDone = 0;
  // Write may take part of the header or none of it (kBusy), so the loop resumes at headerDone; a
  // broken output ends it through dead_, and Kill ends it through abort_.
  while (headerDone < preamble_.size() && !dead_.load() && !abort_.load()) {
    size_t written = 0;
    const Result result =
        output_->Write(preamble_.data() + headerDone, preamble_.size() - headerDone, &written);
    headerDone += written;
    if (result == Result::kBroken) {
      MarkDead();
    }
  }
  for (;;) {
    // The sequence is read before draining and handed to Wait afterwards, so Wait starts from the
    // state the drain began with.
    const uint32_t seen = queue_->Sequence();
    for (auto span = queue_->Peek(); span.size > 0 && !abort_.load(); span = queue_->Peek()) {
      if (dead_.load()) {
        // Consuming without writing keeps the queue emptying, so the stop condition of an empty
        // queue is still reached after the output died.
        queue_->Consume(span.size);  // a dead output's data is discarded
        continue;
      }
      size_t written = 0;
      const Result result = output_->Write(span.data, span.size, &written);
      if (written > 0) {
        // The tap gets exactly the bytes the output took, at the stream offset held in written_
        // before it grows.
        std::lock_guard lock(tapMutex_);
        if (tap_) {
          tap_->Add(span.data, written, written_.load());
        }
      }
      // Only the part taken is consumed; the rest stays at the head of the queue for the next
      // Write.
      queue_->Consume(written);
      written_.fetch_add(written);
      if (result == Result::kBroken) {
        MarkDead();
      } else if (result == Result::kBusy) {
        ReportDrops();  // the output stalls: this is when the queue overflows
      }
    }
    // Checking again after each drain reports drops that happened while the output kept up.
    ReportDrops();
    // On stop the writer leaves only once the queue is empty; abort leaves at once with whatever
    // remains.
    if (abort_.load() || (stopRequested_.load() && queue_->Readable() == 0)) {
      break;
    }
    queue_->Wait(seen);
  }
  // The tap is moved out under tapMutex_, so a concurrent SetPcmTap cannot swap it meanwhile, and
  // it is finished without the lock held.
  output_->Finish();
  {
    std::shared_ptr<PcmTap> tap;
    {
      std::lock_guard lock(tapMutex_);
      tap = std::move(tap_);
    }
    if (tap) {
      tap->Finish();
    }
  }
  {
    std::lock_guard lock(writerMutex_);
    // writerDone_ is set under writerMutex_, so Stop's predicate wait cannot miss it between
    // checking and sleeping.
    writerDone_ = true;
  }
  writerCv_.notify_all();
}

void Encoder::ReportDrops() {
  const uint64_t drops = queue_->DroppedBlocks();
  if (drops == dropsReported_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // At most one notification a second; a suppressed count is not recorded, so those drops are
  // reported by a later call once the second has passed.
  if (now - lastDropReport_ < std::chrono::seconds(1)) {
    return;
  }
  dropsReported_ = drops;
  lastDropReport_ = now;
  PostNotify(BASS_ENCODE_NOTIFY_QUEUE_FULL);
}

void Encoder::MarkDead() {
  // exchange lets only the first caller notify, whether the writer or the process's exit callback
  // gets there first.
  if (dead_.exchange(true)) {
    return;
  }
  // A death that follows Stop, such as the program ending after its input closed, is expected and
  // not reported.
  if (!stopRequested_.load()) {
    PostNotify(BASS_ENCODE_NOTIFY_ENCODER);
  }
}

void Encoder::PostNotify(uint32_t status) {
  // A weak reference: the encoder's own threads never hold it alive (so it is never destroyed
  // on one of them), and a stopped encoder's notification is simply not delivered.
  std::weak_ptr<Encoder> weak = weak_from_this();
  try {
    EncoderService::Instance().Post([weak, status] {
      if (auto encoder = weak.lock()) {
        encoder->DeliverNotify(status);
      }
    });
  } catch (const std::exception&) {
    // Out of memory: the notification is lost; Active() still tells the state.
  }
}

void Encoder::DeliverNotify(uint32_t status) {
  std::lock_guard lock(notifyMutex_);
  // Checked under notifyMutex_, which Stop takes after setting stopRequested_, so no callback
  // starts once Stop has returned.
  if (stopRequested_.load()) {
    return;
  }
  if (notify_) {
    // The callback runs with notifyMutex_ held; the mutex is recursive, so the callback can call
    // Stop or SetNotify on this encoder without deadlocking.
    notify_(status);
  } else if (status == BASS_ENCODE_NOTIFY_ENCODER) {
    // Only a death is kept for a later callback; other statuses that arrive without a callback are
    // dropped.
    missedDeath_ = true;
  }
}

void Encoder::SetNotify(NotifyCallback callback) {
  std::lock_guard lock(notifyMutex_);
  notify_ = std::move(callback);
  if (notify_ && missedDeath_) {
    missedDeath_ = false;
    // The replay is posted rather than called, so the new callback runs on the service thread, not
    // on the caller's.
    PostNotify(BASS_ENCODE_NOTIFY_ENCODER);
  }
}

void Encoder::Stop() {
  std::lock_guard stopLock(stopMutex_);
  // The body runs once; a concurrent or later call waits on stopMutex_ and returns.
  if (stopped_) {
    return;
  }
  stopped_ = true;
  stopRequested_.store(true);
  // One deadline covers both the writer and the program: a 10000 ms time-out with 7000 ms spent
  // draining leaves 3000 ms for the program to end before SIGTERM.
  const auto deadline = std::chrono::steady_clock::now() + options_.stopTimeout;
  StopOutcome outcome;
  if (writer_.joinable()) {
    // Wakes a writer sleeping in Wait so it sees stopRequested_.
    queue_->Wake();
    {
      std::unique_lock lock(writerMutex_);
      // On a missed deadline, abort_ makes the writer leave its loop, and join then waits only for
      // its current Write to return.
      if (!writerCv_.wait_until(lock, deadline, [this] { return writerDone_; })) {
        abort_.store(true);  // the output does not take the rest: give up on it
        queue_->Wake();
      }
    }
    writer_.join();
  } else if (output_ != nullptr) {
    output_->Finish();  // started, but the writer thread could not be had
  }
  // abort_ may come from the deadline or from Kill; the queue counts as abandoned only if bytes
  // were left in it.
  outcome.queueAbandoned = abort_.load() && queue_->Readable() > 0;
  if (process_) {
    // Clamped at zero: when the writer used up the deadline, Shutdown sends SIGTERM at once unless
    // the program has already ended.
    const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                               deadline - std::chrono::steady_clock::now());
    outcome.signal = process_->Shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                        options_.killGrace);
  }
  outcome.killed = killed_.load();
  {
    std::lock_guard lock(outcomeMutex_);
    outcome_ = outcome;
  }
  // The program has ended and its output thread with it: the outlets got all there was.
  std::vector<std::shared_ptr<EncoderOutlet>> outlets;
  {
    std::lock_guard lock(outletsMutex_);
    // Swapped under outletsMutex_ after stopRequested_ was set, so AddOutlet can no longer add one
    // that would miss its Close; Close runs outside the lock.
    outlets.swap(outlets_);
  }
  for (const auto& outlet : outlets) {
    outlet->Close();
  }
  std::lock_guard lock(notifyMutex_);  // waits for a notification callback in progress
  notify_ = nullptr;
}

Encoder::StopOutcome Encoder::LastStopOutcome() const {
  std::lock_guard lock(outcomeMutex_);
  return outcome_;
}

void Encoder::Kill() {
  // Only the first Kill acts; it may run while Stop waits, and abort_ with the wake makes the
  // writer leave so Stop's join returns.
  if (killed_.exchange(true)) {
    return;
  }
  abort_.store(true);
  queue_->Wake();
  if (process_) {
    process_->Kill();
  }
}

bool Encoder::AddOutlet(std::shared_ptr<EncoderOutlet> outlet) {
  if (!process_) {
    return false;
  }
  {
    std::lock_guard lock(outletsMutex_);
    // Checked under the mutex Stop swaps the list under, so an outlet is either closed by Stop or
    // refused here.
    if (stopRequested_.load()) {
      return false;
    }
    outlets_.push_back(std::move(outlet));
  }
  // The sink runs on the output thread, which ends before Stop closes the outlets.
  process_->SetOutputSink([this](const uint8_t* data, size_t size) {
    // This sink replaces any earlier one, including one set through SetOutputSink, and reads the
    // list under outletsMutex_, so outlets added later get data too.
    std::lock_guard lock(outletsMutex_);
    for (const auto& o : outlets_) {
      o->Consume(data, size);
    }
  });
  return true;
}

void Encoder::ReportOutletFailure(uint32_t status) {
  // Only the first failure is reported; outletDead_ also turns Active() false.
  if (outletDead_.exchange(true)) {
    return;
  }
  PostNotify(status);
}

std::string Encoder::StderrTail() const {
  return process_ ? process_->StderrTail() : "";
}
std::string Encoder::OutputHead() const {
  return process_ ? process_->OutputHead() : "";
}
uint64_t Encoder::OutputBytes() const {
  return process_ ? process_->OutputBytes() : 0;
}

void Encoder::SetOutputSink(DataCallback sink) {
  if (process_) {
    process_->SetOutputSink(std::move(sink));
  }
}

std::optional<int> Encoder::WaitStatus() const {
  return process_ ? process_->WaitStatus() : std::nullopt;
}

bool Encoder::IsOwnThread() const {
  // An unstarted std::thread has an id equal to no running thread, so an encoder without a writer
  // does not match here.
  return writer_.get_id() == std::this_thread::get_id() || (process_ && process_->IsOutputThread());
}

void Encoder::SetPcmTap(std::shared_ptr<PcmTap> tap) {
  std::lock_guard lock(tapMutex_);
  tap_ = std::move(tap);
}

}  // namespace velloran::audio
