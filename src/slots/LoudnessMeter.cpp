/*
 * Measures the loudness of a slot's audio on a worker thread and writes per-file and per-minute
 * values into the recordings database. Feed copies each block behind a Header into the ring. The
 * worker's Drain reads the blocks back, and Process filters them in pieces cut at event positions,
 * step ends and minute ends, so Step, FileStep, EndMinute and EndFile each see exactly their own
 * frames. Events queued by FileStarted and FileEnded are applied by ApplyEventsUpTo once the
 * measured position reaches them. Finished minutes and files wait in fPending until Store writes
 * them; fMutex also guards the band and is released while measuring or writing.
 */
#include "slots/LoudnessMeter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "core/Clock.h"
#include "core/Error.h"
#include "slots/RecordingsDatabase.h"

namespace velloran::slots {

namespace {

// The busy timeout given to OpenRecordingsDatabase for each database that Store opens.
constexpr int kBusyTimeoutMs = 500;

// Converts amplitude to dB; a zero peak gives -infinity, which HasLoudness treats as no value.
double ToDb(double linear) {
  return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

// Mean square energy (K-weighted, channels summed) and loudness in LUFS, one from the other.
constexpr double kLoudnessOffset = -0.691;
double LoudnessOf(double energy) {
  return energy > 0 ? 10.0 * std::log10(energy) + kLoudnessOffset : -HUGE_VAL;
}
// Writes into a reservation that may wrap into two spans, with offset running across both, so each
// call continues where the last one stopped. With firstBytes 10, offset 8 and 16 bytes, 2 bytes
// end the first span and 14 begin the second.
void CopyIn(const audio::engine::SpscFifo::WritableSpans& spans, size_t& offset, const void* data,
            size_t bytes) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    uint8_t* out = nullptr;
    size_t room = 0;
    if (offset < spans.firstBytes) {
      out = spans.first + offset;
      room = spans.firstBytes - offset;
    } else {
      out = spans.second + (offset - spans.firstBytes);
      room = spans.secondBytes - (offset - spans.firstBytes);
    }
    const size_t n = std::min(room, bytes);
    std::memcpy(out, in, n);
    in += n;
    bytes -= n;
    offset += n;
  }
}

// Non-finite values, such as silence at -infinity, are stored as NULL.
void BindValue(ISQLPreparedStatement& statement, const std::string& name, double value) {
  if (HasLoudness(value)) {
    statement.SetFloatByName(name, value);
  } else {
    statement.SetNullByName(name, ftFloat);
  }
}

// Runs inside Store's transaction on every database it opens, so the side tables exist before the
// first insert; IF NOT EXISTS turns repeat runs into no-ops.
void EnsureLoudnessTables(ISQLConnection& connection) {
  connection
      .PrepareStatement(
          "CREATE TABLE IF NOT EXISTS loudness_files (filename TEXT NOT NULL, starttime TEXT NOT "
          "NULL, integrated REAL, loudness_range REAL, true_peak REAL, seconds REAL, "
          "dropped_seconds REAL)")
      ->ExecuteUpdatePrepared();
  connection
      .PrepareStatement(
          "CREATE TABLE IF NOT EXISTS loudness_minutes (filename TEXT NOT NULL, starttime TEXT "
          "NOT NULL, minute INTEGER NOT NULL, momentary_max REAL, shortterm_max REAL, "
          "integrated REAL, true_peak REAL)")
      ->ExecuteUpdatePrepared();
  connection
      .PrepareStatement(
          "CREATE INDEX IF NOT EXISTS loudness_minutes_start ON loudness_minutes (starttime)")
      ->ExecuteUpdatePrepared();
}

}  // namespace

// A step is sampleRate / 10 frames, at least 1 (4800 at 48000 Hz). The ring holds ten seconds of
// 8-byte stereo frames plus room for 64 headers.
LoudnessMeter::LoudnessMeter(uint32_t sampleRate, std::string threadName)
    : fSampleRate(sampleRate),
      fStepFrames(std::max<int64_t>(sampleRate / 10, 1)),
      fRing(static_cast<size_t>(kRingSeconds * sampleRate) * 8 + 64 * sizeof(Header)),
      fFilter(sampleRate),
      fTruePeak(sampleRate) {
  // The worker is created and started last, after every member it uses is in place.
  fThread = std::make_unique<TSimpleThread>(
      true, [this] { WorkerProc(); }, std::move(threadName));
  // Below the main thread and the slots' other workers: with many slots the measurement is what
  // falls behind (its ring then drops blocks, counted), not the file boundaries or the rows.
  fThread->SetPriority(ThreadPriority::Background);
  fThread->Start();
}

LoudnessMeter::~LoudnessMeter() {
  Close(0);
}

void LoudnessMeter::Feed(const float* samples, uint32_t frames, int64_t position) noexcept {
  // Once Close has set fClosing, blocks are ignored and not counted as dropped.
  if (frames == 0 || fClosing.load(std::memory_order_relaxed)) {
    return;
  }
  // Each block needs one header plus 8 bytes per frame (two floats).
  const size_t bytes = sizeof(Header) + static_cast<size_t>(frames) * 8;
  // A block either fits whole or is left out. A left-out block is counted in fDropped, and its
  // frames later show up in Process as a gap in positions, which Skip accounts for.
  if (fRing.FreeBytes() < bytes) {
    fDropped.fetch_add(frames, std::memory_order_relaxed);
    return;
  }
  // The block is reserved, filled and committed, so the worker sees the header and its samples
  // only together.
  const auto spans = fRing.Reserve(bytes);
  const Header header{position, frames, 0};
  size_t offset = 0;
  CopyIn(spans, offset, &header, sizeof header);
  CopyIn(spans, offset, samples, static_cast<size_t>(frames) * 8);
  fRing.Commit(bytes);
}

void LoudnessMeter::FileStarted(int64_t position, const std::string& databaseFile,
                                const std::string& relativeName, TDateTime startLocal) {
  std::lock_guard<std::mutex> lock(fMutex);
  // Queued rather than applied: the worker applies the event once the measured audio reaches its
  // position.
  fEvents.push_back({true, position, databaseFile, relativeName, startLocal});
}

void LoudnessMeter::FileEnded(int64_t position) {
  std::lock_guard<std::mutex> lock(fMutex);
  fEvents.push_back({false, position, {}, {}, 0});
}

// The worker copies the band once per block, so a change takes effect from the next block.
void LoudnessMeter::SetBand(Band band) {
  std::lock_guard<std::mutex> lock(fMutex);
  fBand = band;
}

// Polls every 5 ms. Idle means an empty ring, no pending rows, no worker pass in progress, and
// every remaining event beyond the measured position, since such an event waits for audio not yet
// fed.
bool LoudnessMeter::WaitUntilIdle(uint32_t timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      const int64_t measured = fMeasuredUpTo.load();
      // measured is -1 before the first block, so any queued event then counts as not done.
      const bool eventsDone =
          fEvents.empty() || (measured >= 0 && fEvents.front().position > measured);
      if (fRing.UsedBytes() == 0 && fPending.empty() && !fBusy && eventsDone) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LoudnessMeter::Close(uint32_t timeoutMs) {
  // fThread is reset at the end of shutdown, so a second Close, such as the destructor's Close(0),
  // returns at once.
  if (!fThread) {
    return;
  }
  // Set before the worker stops, so that Feed adds nothing more to the ring Drain is about to
  // empty.
  fClosing = true;
  fThread->Terminate();
  fThread->Destroy();
  fThread.reset();
  // The worker has stopped: its state is ours now.
  Drain();
  // With all set, every queued event is applied whatever its position, so a file whose end the
  // audio never reached is still ended.
  ApplyEventsUpTo(0, true);
  // An open file is ended at the last measured frame.
  if (fFileOpen) {
    EndFile();
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Store is repeated until every row is written or the timeout passes, so with timeoutMs 0 it
  // runs once. Rows still left are discarded with one report.
  for (;;) {
    Store();
    std::lock_guard<std::mutex> lock(fMutex);
    if (fPending.empty() || std::chrono::steady_clock::now() >= until) {
      if (!fPending.empty()) {
        fReports.push_back("Loudness values of " + std::to_string(fPending.size()) +
                           " minutes and files not written to the database");
        fPending.clear();
      }
      return;
    }
  }
}

std::vector<std::string> LoudnessMeter::TakeReports() {
  std::lock_guard<std::mutex> lock(fMutex);
  // Hands over the reports and leaves the list empty.
  return std::exchange(fReports, {});
}

void LoudnessMeter::WorkerProc() {
  // Starts at now so the first pending rows are written at once; after a failed Store, writing
  // waits kRetryMs.
  auto nextStore = std::chrono::steady_clock::now();
  while (!fThread->Terminated()) {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      // fBusy spans the whole pass, so WaitUntilIdle cannot see an idle state between a block
      // leaving the ring and its rows reaching fPending.
      fBusy = true;
    }
    Drain();
    bool pending = false;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      pending = !fPending.empty();
    }
    if (pending && std::chrono::steady_clock::now() >= nextStore) {
      if (!Store()) {
        nextStore = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryMs);
      }
    }
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fBusy = false;
    }
    fThread->WaitForEvent(kPollMs);
  }
}

bool LoudnessMeter::Drain() {
  bool any = false;
  // Feed commits a header and its samples together, so a header in the ring means its frames are
  // there too.
  while (fRing.UsedBytes() >= sizeof(Header)) {
    Header header{};
    const auto spans = fRing.Peek(sizeof header);
    // The header itself may straddle the ring's wrap, so it is copied from up to two spans.
    std::memcpy(&header, spans.first, std::min(spans.firstBytes, sizeof header));
    if (spans.firstBytes < sizeof header) {
      std::memcpy(reinterpret_cast<uint8_t*>(&header) + spans.firstBytes, spans.second,
                  sizeof header - spans.firstBytes);
    }
    fRing.Consume(sizeof header);
    // fBlock keeps its capacity between calls, so memory is allocated only when a block larger
    // than any before arrives.
    fBlock.resize(static_cast<size_t>(header.frames) * 2);
    fRing.Read(fBlock.data(), static_cast<size_t>(header.frames) * 8);
    Process(fBlock.data(), header.frames, header.position);
    any = true;
  }
  // Once the ring is empty, events at or before the next expected frame are applied, such as a
  // FileEnded exactly at the end of the last block. The position is then published for
  // WaitUntilIdle.
  ApplyEventsUpTo(fNextPosition, false);
  fMeasuredUpTo.store(fNextPosition);
  return any;
}

// Pops events in order while their position is at most position; with position -1 (nothing
// measured yet), none is applied unless all is set. The lock is released before StartFile or
// EndFile, because their row queuing takes it.
void LoudnessMeter::ApplyEventsUpTo(int64_t position, bool all) {
  for (;;) {
    Event event;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      if (fEvents.empty() || (!all && (position < 0 || fEvents.front().position > position))) {
        return;
      }
      event = std::move(fEvents.front());
      fEvents.pop_front();
    }
    if (event.start) {
      StartFile(event);
    } else if (fFileOpen) {
      EndFile();
    }
  }
}

void LoudnessMeter::Process(const float* samples, int64_t frames, int64_t position) {
  if (fNextPosition < 0) {
    // The first block: a file that started before it has missed what lies between.
    std::lock_guard<std::mutex> lock(fMutex);
    // Starting at the earlier position lets Skip cover the frames between the event and this
    // block, counting them as dropped frames of that file.
    fNextPosition = fEvents.empty() ? position : std::min(position, fEvents.front().position);
  }
  if (position < fNextPosition) {
    // With a block of 480 frames at 1000 while 1200 is expected, 200 frames are skipped and 280
    // are measured from 1200.
    const int64_t skip = std::min(frames, fNextPosition - position);  // measured already
    samples += 2 * skip;
    frames -= skip;
    position += skip;
  }
  if (position > fNextPosition) {
    Skip(position);  // blocks dropped from the measurement
  }
  // One minute in frames: 2,880,000 at 48000 Hz.
  const int64_t minuteFrames = static_cast<int64_t>(fSampleRate) * 60;
  Band band;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    band = fBand;
  }
  int64_t done = 0;
  // Each piece ends at the first of five points: the end of the block, the live step, the file
  // step, the minute, or the gap before the next event. No boundary therefore falls inside a
  // piece.
  while (done < frames) {
    const int64_t pos = position + done;
    // Events at exactly this position are applied first, so a file starting here includes this
    // frame.
    ApplyEventsUpTo(pos, false);
    int64_t n = std::min(frames - done, fStepFrames - fStepFill);
    {
      std::lock_guard<std::mutex> lock(fMutex);
      if (!fEvents.empty() && fEvents.front().position > pos) {
        n = std::min(n, fEvents.front().position - pos);
      }
    }
    // File steps count from the file's first frame, so they need not line up with the live steps.
    if (fFileOpen) {
      n = std::min(n, minuteFrames - fFileFrames % minuteFrames);
      n = std::min(n, fStepFrames - fFileStepFill);
    }
    const float* block = samples + 2 * done;
    const double energy = fFilter.Energy(block, static_cast<size_t>(n));
    fStepSum += energy;
    double left = 0;
    double right = 0;
    fTruePeak.Process(block, static_cast<size_t>(n), &left, &right);
    // The louder channel's peak for this piece, in dB.
    const double peak = ToDb(std::max(left, right));
    fStepPeak = std::max(fStepPeak, peak);
    // Rewritten for every piece over the limit, so the tick marks the latest overshoot.
    if (HasLoudness(peak) && peak > band.truePeakLimit) {
      fTruePeakOverTick.store(static_cast<int64_t>(TickCount64()), std::memory_order_relaxed);
    }
    if (fFileOpen) {
      fFileStepSum += energy;
      fFileStepFill += n;
      if (fFileStepFill == fStepFrames) {
        FileStep();
      }
      fFileValues.truePeak = std::max(fFileValues.truePeak, peak);
      fMinuteValues.truePeak = std::max(fMinuteValues.truePeak, peak);
      fFileFrames += n;
    }
    fStepFill += n;
    done += n;
    // A finished live step publishes new momentary and short-term values.
    if (fStepFill == fStepFrames) {
      Step();
      // The alarm band follows the live short-term value.
      const double shortTerm = fShortTerm.load(std::memory_order_relaxed);
      // With target -23 and tolerance 6, a short-term value of -30 is out of band and -28 is in.
      // The tick of the first out-of-band step is kept until the value returns or has no value.
      if (HasLoudness(shortTerm) && std::fabs(shortTerm - band.target) > band.tolerance) {
        if (fOutOfBandSince.load(std::memory_order_relaxed) < 0) {
          fOutOfBandSince.store(static_cast<int64_t>(TickCount64()), std::memory_order_relaxed);
        }
      } else {
        fOutOfBandSince.store(-1, std::memory_order_relaxed);
      }
    }
    // Runs after the file step, so a minute ending with a step includes that step's blocks in the
    // minute.
    if (fFileOpen && fFileFrames % minuteFrames == 0 && fFileFrames > 0) {
      EndMinute();
    }
  }
  // The next expected frame is the one after this block's last, including when the whole block was
  // already measured.
  fNextPosition = position + frames;
}

// Moves over frames that never arrived without touching the filters, in pieces cut at events and
// minute ends. The frames count toward the file's length and its dropped frames. The live and file
// step fills stay as they were, so the steps continue across the gap.
void LoudnessMeter::Skip(int64_t until) {
  const int64_t minuteFrames = static_cast<int64_t>(fSampleRate) * 60;
  int64_t pos = fNextPosition;
  while (pos < until) {
    ApplyEventsUpTo(pos, false);
    int64_t n = until - pos;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      if (!fEvents.empty() && fEvents.front().position > pos) {
        n = std::min(n, fEvents.front().position - pos);
      }
    }
    if (fFileOpen) {
      n = std::min(n, minuteFrames - fFileFrames % minuteFrames);
      fFileFrames += n;
      fFileValues.droppedFrames += n;
    }
    pos += n;
    if (fFileOpen && fFileFrames % minuteFrames == 0) {
      // A minute closed across a gap takes its values from its measured frames only.
      EndMinute();
    }
  }
  fNextPosition = until;
}

void LoudnessMeter::Step() {
  // The momentary (400 ms) and short-term (3 s) values are the means of the last 4 and 30
  // steps' energies.
  fStepEnergy[fStepAt] = fStepSum / static_cast<double>(fStepFrames);
  fStepSum = 0;
  double sum400 = 0;
  double sum3000 = 0;
  for (size_t back = 0; back < fStepEnergy.size(); ++back) {
    // back 0 is the step just written. With fStepAt 2, the four newest are entries 2, 1, 0 and 29.
    const double energy = fStepEnergy[(fStepAt + fStepEnergy.size() - back) % fStepEnergy.size()];
    sum3000 += energy;
    if (back < 4) {
      sum400 += energy;
    }
  }
  fStepAt = (fStepAt + 1) % fStepEnergy.size();
  const double momentary = LoudnessOf(sum400 / 4);
  const double shortTerm = LoudnessOf(sum3000 / static_cast<double>(fStepEnergy.size()));
  fMomentary.store(momentary, std::memory_order_relaxed);
  fShortTerm.store(shortTerm, std::memory_order_relaxed);
  fStepTruePeak.store(fStepPeak, std::memory_order_relaxed);
  if (fFileOpen) {
    fMinuteValues.momentaryMax = std::max(fMinuteValues.momentaryMax, momentary);
    fMinuteValues.shortTermMax = std::max(fMinuteValues.shortTermMax, shortTerm);
  }
  fStepFill = 0;
  // Reset after the step's peak is published, so each step reports only its own peak.
  fStepPeak = -HUGE_VAL;
}

void LoudnessMeter::FileStep() {
  // fFileSteps counts from the file's start, so modulo 30 it picks the slot in the file's ring,
  // and meanOfLast reads the steps just before it.
  fFileStepEnergy[static_cast<size_t>(fFileSteps) % fFileStepEnergy.size()] =
      fFileStepSum / static_cast<double>(fStepFrames);
  fFileStepSum = 0;
  fFileStepFill = 0;
  ++fFileSteps;
  ++fMinuteSteps;
  const auto meanOfLast = [this](int64_t steps) {
    double sum = 0;
    for (int64_t back = 1; back <= steps; ++back) {
      sum += fFileStepEnergy[static_cast<size_t>(fFileSteps - back) % fFileStepEnergy.size()];
    }
    return sum / static_cast<double>(steps);
  };
  // A 400 ms block ends at every step once four are in; the minute counts its own.
  if (fFileSteps >= 4) {
    const double block = meanOfLast(4);
    fFileBlocks.Add(block);
    // fMinuteSteps restarts each minute, so each minute's blocks lie wholly inside it and its
    // first three steps add none. The file's blocks run across minute ends.
    if (fMinuteSteps >= 4) {
      fMinuteBlocks.Add(block);
    }
  }
  // A 3 s block for the loudness range every second once thirty steps are in.
  if (fFileSteps >= 30 && (fFileSteps - 30) % 10 == 0) {
    fFileShortTerm.Add(meanOfLast(30));
  }
}

void LoudnessMeter::StartFile(const Event& event) {
  // A start while a file is open ends that file first.
  if (fFileOpen) {
    EndFile();
  }
  // All file and minute accumulators are reset. The file's step ring is not cleared, because
  // blocks read only steps written after this reset.
  fFileStepFill = 0;
  fFileStepSum = 0;
  fFileSteps = 0;
  fMinuteSteps = 0;
  fFileBlocks.Clear();
  fFileShortTerm.Clear();
  fMinuteBlocks.Clear();
  fFileEvent = event;
  fFileOpen = true;
  fFileFrames = 0;
  fFileValues = LoudnessOfFile{};
  fFileValues.filename = event.relativeName;
  fFileValues.starttime = FormatTimestamp(event.startLocal);
  fMinuteValues = LoudnessOfMinute{};
  fMinuteValues.filename = event.relativeName;
  fMinuteValues.starttime = fFileValues.starttime;
}

void LoudnessMeter::EndMinute() {
  fMinuteValues.integrated = fMinuteBlocks.GatedLoudness();
  Pending pending;
  pending.databaseFile = fFileEvent.databaseFile;
  pending.minute = fMinuteValues;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // When kMaxPendingRows rows already wait, this minute's row is not kept.
    if (fPending.size() < kMaxPendingRows) {
      fPending.push_back(std::move(pending));
    }
  }
  const int next = fMinuteValues.minute + 1;
  fMinuteBlocks.Clear();
  fMinuteSteps = 0;
  fMinuteValues = LoudnessOfMinute{};
  fMinuteValues.filename = fFileValues.filename;
  fMinuteValues.minute = next;
  // The next minute's start is the file's start plus whole minutes, added as next / 1440 of a day,
  // which is the unit the division by 24 * 60 implies.
  fMinuteValues.starttime = FormatTimestamp(fFileEvent.startLocal + next / (24.0 * 60.0));
}

void LoudnessMeter::EndFile() {
  // A file ending exactly on a minute boundary had that minute closed already by Process or Skip;
  // otherwise the shorter remainder is closed here. A file of 0 frames queues no minute row.
  if (fFileFrames % (static_cast<int64_t>(fSampleRate) * 60) != 0) {
    EndMinute();  // the last, shorter minute
  }
  // Computed from all 400 ms blocks and all 3 s blocks of the file.
  fFileValues.integrated = fFileBlocks.GatedLoudness();
  fFileValues.range = fFileShortTerm.Range();
  fFileValues.frames = fFileFrames;
  Pending pending;
  pending.databaseFile = fFileEvent.databaseFile;
  pending.isFile = true;
  pending.file = fFileValues;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fFileValues.droppedFrames > 0) {
      // Only an overloaded machine leaves audio unmeasured: said once, for the whole file.
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f",
                    static_cast<double>(fFileValues.droppedFrames) / fSampleRate);
      fReports.push_back("Loudness of " + fFileValues.filename + ": " + seconds +
                         " s not measured (the measurement fell behind; the recording is whole)");
    }
    // When kMaxPendingRows rows already wait, the file's row is not kept.
    if (fPending.size() < kMaxPendingRows) {
      fPending.push_back(std::move(pending));
    }
  }
  fFileOpen = false;
}

bool LoudnessMeter::Store() {
  std::deque<Pending> rows;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // Works on a copy, so the lock is not held during database work. Only Store removes rows, and
    // only from the front, so the first rows of fPending stay the ones copied while new rows are
    // appended behind them.
    rows = fPending;
  }
  // The rows of one database go in one transaction: a file's closing writes its minutes and
  // itself at once, and every transaction costs the disk its syncs.
  size_t written = 0;
  size_t inTransaction = 0;
  std::string error;
  std::string openFile;
  std::shared_ptr<ISQLConnection> connection;
  const auto commit = [&] {
    if (connection) {
      connection->CommitTransaction();
    }
    // written counts only rows whose transaction committed. After a failure the open transaction
    // is rolled back and its rows stay pending for the next try.
    written += inTransaction;
    inTransaction = 0;
  };
  try {
    for (const Pending& row : rows) {
      // A row for a different database commits the current transaction and opens the next database
      // in serializable isolation.
      if (!connection || openFile != row.databaseFile) {
        commit();
        connection.reset();
        connection = OpenRecordingsDatabase(row.databaseFile, kBusyTimeoutMs);
        openFile = row.databaseFile;
        connection->SetIsolationLevel(tiSerializable);
        connection->BeginTransaction();
        EnsureLoudnessTables(*connection);
      }
      if (row.isFile) {
        const auto insert = connection->PrepareStatement(
            "INSERT INTO loudness_files (filename, starttime, integrated, loudness_range, "
            "true_peak, seconds, dropped_seconds) VALUES (:filename, :starttime, :integrated, "
            ":range, :peak, :seconds, :dropped)");
        insert->SetStringByName("filename", row.file.filename);
        insert->SetStringByName("starttime", row.file.starttime);
        BindValue(*insert, "integrated", row.file.integrated);
        BindValue(*insert, "range", row.file.range);
        BindValue(*insert, "peak", row.file.truePeak);
        // Stored as seconds: 2,880,000 frames at 48000 Hz give 60.0.
        insert->SetFloatByName("seconds", static_cast<double>(row.file.frames) / fSampleRate);
        insert->SetFloatByName("dropped",
                               static_cast<double>(row.file.droppedFrames) / fSampleRate);
        insert->ExecuteUpdatePrepared();
      } else {
        const auto insert = connection->PrepareStatement(
            "INSERT INTO loudness_minutes (filename, starttime, minute, momentary_max, "
            "shortterm_max, integrated, true_peak) VALUES (:filename, :starttime, :minute, "
            ":momentary, :shortterm, :integrated, :peak)");
        insert->SetStringByName("filename", row.minute.filename);
        insert->SetStringByName("starttime", row.minute.starttime);
        insert->SetIntByName("minute", row.minute.minute);
        BindValue(*insert, "momentary", row.minute.momentaryMax);
        BindValue(*insert, "shortterm", row.minute.shortTermMax);
        BindValue(*insert, "integrated", row.minute.integrated);
        BindValue(*insert, "peak", row.minute.truePeak);
        insert->ExecuteUpdatePrepared();
      }
      ++inTransaction;
    }
    commit();
  } catch (const std::exception& e) {
    error = e.what();
    if (connection) {
      try {
        connection->RollbackTransaction();
      } catch (...) {  // the failure that got us here is the one to report
      }
    }
  }
  std::lock_guard<std::mutex> lock(fMutex);
  // Removes only the committed rows, which are the oldest.
  fPending.erase(fPending.begin(), fPending.begin() + static_cast<std::ptrdiff_t>(written));
  if (!error.empty()) {
    // Only the first failure in a series is reported, and later the first success after it.
    if (!fFailing) {
      fFailing = true;
      fReports.push_back("Error writing loudness values: " + error);
    }
    return false;
  }
  if (fFailing) {
    fFailing = false;
    fReports.push_back("Loudness values written again");
  }
  return true;
}

}  // namespace velloran::slots
