// File rotation and the file encoder: starting, cycling and closing recordings.
#include "slots/TSlotInfo.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <utility>

#include "audio/devices/DeviceCatalogue.h"
#include "audio/devices/TDeviceInfoWithClients.h"
#include "audio/encode/BassEncode.h"
#include "audio/encode/Encoder.h"
#include "audio/engine/Engine.h"
#include "core/BassErrorText.h"
#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/Error.h"
#include "core/Paths.h"
#include "core/RealTimePriority.h"
#include "slots/CueSheet.h"
#include "slots/EncoderCloser.h"
#include "slots/EncoderCommandLine.h"
#include "slots/FileStartCheck.h"
#include "slots/LoudnessMeter.h"
#include "slots/RecordingNames.h"
#include "slots/RecordingPeaks.h"
#include "slots/RecordingsDatabase.h"
#include "slots/RecordingsWriteQueue.h"
#include "slots/TimeSlots.h"

namespace velloran::slots {

namespace {

constexpr int kEncoderPriority = -1000;
// The next file of an aligned slot is prepared this long before its boundary, and not when
// less than kCutMinLeadMs is left (its encoder must be attached before the pull gets there).
constexpr int64_t kCutLeadMs = 1000;
constexpr int64_t kCutMinLeadMs = 200;
// How long after the boundary a rotation waits for the pull to reach the boundary frame.
constexpr uint64_t kCutWaitMs = 2000;
// A prepared cut is moved only while the pull is this far before both its old and its new frame
// (two of the mixer's blocks at 44.1 kHz), so a main thread held up between measuring and
// moving cannot find the pull past it.
constexpr uint64_t kCutRefreshMarginFrames = 2 * 4096;

std::string FormatSeconds(std::chrono::milliseconds ms) {
  const auto count = ms.count();
  if (count % 1000 == 0) {
    return std::to_string(count / 1000) + " s";
  }
  return std::to_string(count) + " ms";
}

}  // namespace

bool TSlotInfo::CheckRotation() {
  ReportWinampPlugin();
  ReportClosedEncoders();
  // A closed file's duration (and so its hash) waits until its encoder has finished in the
  // background: the hash must cover the file as it ends, not as it was at the boundary.
  if (fEncoderCloser->Running() == 0) {
    QueueDeferredFinish();
  }
  ReportDatabaseWrites();
  ReportHashChain();
  ReportLoudness();
  if (WatchFaults()) {
    return true;  // a file that could not start, or was deleted, has been replaced
  }
  if (ReportEncoderState()) {
    return true;  // a new file replaced one whose encoder had ended
  }
  if (fSettings.fNoAutoRotate) {
    return false;
  }
  const int32_t length = fSettings.fTimeSlotLength;
  if (EffectiveTimeSlotLength(length) != length) {
    if (!fWarnedTimeSlotLength || *fWarnedTimeSlotLength != length) {
      fWarnedTimeSlotLength = length;
      DoLogMessage("Time slot length of " + std::to_string(length) +
                   " minutes is out of range; using " +
                   std::to_string(EffectiveTimeSlotLength(length)) + " minutes");
    }
  }
  if (fSettings.fTimeSlotAlign) {
    const TDateTime now = NowLocal();
    const TDateTime key = AlignedTimeSlotKey(now, length, fSettings.fTimeSlotOffset);
    if (key != fLastTimeSlot) {
      if (fPreparedCut.file.encoder != 0 && fPreparedCut.key == key) {
        if (PreparedCutReached()) {
          CompletePreparedCut();
          fLastTimeSlot = key;
          return true;
        }
        // The pull has not reached the boundary frame yet (the input's latency, a pass). A pull
        // held up for longer must not hold up the rotation: the cut falls here as before.
        if (TickCount64() < fPreparedCut.dueTick + kCutWaitMs) {
          std::lock_guard<std::recursive_mutex> lock(fCS);
          RefreshPreparedCut(now);
          return false;
        }
      }
      CycleEncoder();
      fLastTimeSlot = key;
      return true;
    }
    PrepareCut(now, length);
    return false;
  }
  // After a failed start the retry follows the back-off (WatchFaults), not every tick. A slot
  // that wants a file and has none starts one now: the tick count runs from boot, so measuring
  // "the length has passed" from a start that never happened would keep a slot silent for up
  // to its file length after every reboot.
  const bool noFileYet = fEncoder == 0 && WantsFile();
  if (fPreparedCut.file.encoder != 0) {
    if (PreparedCutReached()) {
      CompletePreparedCut();
      return true;
    }
    // As at an aligned boundary, a pull held up for longer does not hold up the rotation.
    if (TickCount64() < fPreparedCut.dueTick + kCutWaitMs) {
      return false;
    }
  } else if (!noFileYet) {
    PrepareLengthCut(length);
  }
  if (!fFileStartFailure.active &&
      (noFileYet || UnalignedRotationDue(TickCount64(), RecordStartTickCount(), length))) {
    CycleEncoder();
    return true;
  }
  return false;
}

void TSlotInfo::CloseCurrentRecording(bool keepEncoder, int64_t endPosition) {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  SettlePreparedCut();
  if (fEncoder != 0) {
    ReportDroppedAudioOfFile();
    const int64_t position = endPosition >= 0 ? endPosition : StreamPosition();
    if (fLoudness) {
      fLoudness->FileEnded(position / 8);
    }
    // A file whose encoder ended early holds only what the encoder took.
    const auto ended = fEncoderReport.died ? audio::FindEncoder(fEncoder) : nullptr;
    if (!keepEncoder) {
      CloseEncoderInBackground(fEncoder, fCurrentFilename);
      fEncoder = 0;
    }
    if (fCurrentRecordingID != 0) {
      double seconds = BASS_ChannelBytes2Seconds(
          fMixer, static_cast<QWORD>(std::max<int64_t>(position - fRecordStartPos, 0)));
      if (ended && ended->Format().sampleRate > 0) {
        const double taken = static_cast<double>(ended->WrittenBytes()) /
                             (2.0 * ended->Format().channels * ended->Format().sampleRate);
        seconds = std::min(seconds, taken);
      }
      // Written once the encoder has finished in the background (CheckRotation, or the
      // slot's close), so that the file is complete when its row says so.
      QueueDeferredFinish();  // one left from before, if any
      RecordInputLossGap();
      FillFirstSampleTime();
      ContinuityRecord record = std::exchange(fContinuity, ContinuityRecord{});
      record.frames = std::max<int64_t>(position - fRecordStartPos, 0) / 8;
      if (ended && ended->Format().channels > 0) {
        record.frames = std::min<int64_t>(
            record.frames,
            static_cast<int64_t>(ended->WrittenBytes() / (2 * ended->Format().channels)));
      }
      if (record.firstSample != 0) {
        CaptureTimeOfFrame(static_cast<uint64_t>(fRecordStartPos / 8 + record.frames),
                           &record.endSample);
        if (record.endSample != 0 && record.endSample < record.firstSample &&
            fEffectiveSamplerate > 0) {
          // The first sample was measured while the input had just primed (a start moments
          // before a boundary) by a capture clock that has since settled: the file ends before
          // it begins. Its length back from its end, by the settled clock the next file starts
          // by, is what it covers.
          record.firstSample = record.endSample -
                               static_cast<double>(record.frames) / fEffectiveSamplerate / 86400.0;
        }
      }
      // A close that keeps the encoder for the next file is a boundary; one that does not
      // ends the recording.
      record.ending = fEncoderReport.died ? kEndEncoderLost : keepEncoder ? kEndBoundary : kEndStop;
      fDeferredFinish = {fCurrentRecordingID, seconds, std::move(record)};
    }
    if (auto failure = fCueSheetFile.Close(TickCount64())) {
      DoLogMessage(*failure);
    }
  }
  fCurrentRecordingID = 0;
}

bool TSlotInfo::WantsFile() const {
  return fSettings.fEnabled && !fSettings.fStreamingOnly && fSettings.fAudioFormat != sfNone &&
         fSettings.fRecordSource != rsDisabled &&
         (fSettings.fRecordSource != rsSoundcard || DeviceConnected());
}

void TSlotInfo::CycleEncoder() {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  SettlePreparedCut();
  const HENCODE old = fEncoder;
  const bool skip = !WantsFile();
  CloseCurrentRecording(!skip);
  if (fAlarmOnly) {
    fSettings.fAudioFormat = sfNone;
  }
  if (skip) {
    if (fEncoder != 0) {
      CloseEncoderInBackground(fEncoder, fCurrentFilename);
      fEncoder = 0;
    }
    fCurrentFilename.clear();  // no file is being written now
    ClearFileStartFailure();
    return;
  }
  fEncoder = 0;  // old keeps writing until the new one is attached
  const std::string oldFile = fCurrentFilename;
  try {
    StartEncoderLocked();
  } catch (const std::exception& e) {
    if (fEncoder != 0) {
      CloseEncoderInBackground(fEncoder, fCurrentFilename);
      fEncoder = 0;
    }
    NoteFileStartFailure(e.what());
    fCurrentFilename.clear();
    fCurrentRecordingID = 0;
  }
  if (old != 0) {
    CloseEncoderInBackground(old, oldFile);
  } else {
    QueueDeferredFinish();
  }
}

void TSlotInfo::CloseEncoderInBackground(HENCODE encoder, const std::string& file) {
  if (auto detached = audio::DetachEncoder(encoder)) {
    fEncoderCloser->Close(std::move(detached), file);
  }
}

void TSlotInfo::ReportClosedEncoders() {
  const std::string timeout = FormatSeconds(audio::EncoderStopTimeout());
  for (const auto& outcome : fEncoderCloser->TakeOutcomes()) {
    std::string line = "The encoder of " + outcome.file;
    if (outcome.killed) {
      line += " was still running at shutdown and was killed";
    } else if (outcome.signal != 0) {
      line += " was still running " + timeout + " after its file closed and was " +
              (outcome.signal == SIGKILL ? "killed" : "terminated");
    } else {
      line += " did not take the end of its input within " + timeout;
    }
    if (outcome.queueAbandoned) {
      line += "; audio still queued for it was lost";
    }
    DoLogMessage(line);
  }
}

void TSlotInfo::FinishClosedEncoders(std::chrono::steady_clock::time_point deadline) {
  fEncoderCloser->Finish(deadline);
  ReportClosedEncoders();
}

bool TSlotInfo::WaitForClosedEncoders(uint32_t timeoutMs) {
  if (!fEncoderCloser->WaitIdle(std::chrono::milliseconds(timeoutMs))) {
    return false;
  }
  QueueDeferredFinish();  // the closed file is complete: its duration may go to its row
  return true;
}

void TSlotInfo::StartEncoderLocked() {
  // A file started here takes what the mixer renders from now on; it still counts the mixer's
  // frames, so that a cut prepared later ends it at the cut frame and not where the main
  // thread next closes it (the next file would repeat what lies between).
  AdoptFileLocked(StartFileEncoderLocked(NowLocal(), 0), StreamPosition());
}

TSlotInfo::StartedFile TSlotInfo::StartFileEncoderLocked(TDateTime nameTime, int64_t intakeFrom) {
  const std::string folder = IncludeTrailingPathDelimiter(fSettings.fFolder);
  const std::string extension =
      RecordingFileExtension(fSettings.fAudioFormat, fSettings.fFileExtension);
  const RecordingNaming naming{fSettings.fCustomFilename, fSettings.fFlatFilenames,
                               fSettings.fFilenamePrefix};
  const std::string previous = fCurrentFilename;
  const std::string fullPath = UniqueRecordingPath(
      folder + NameRecording(naming, extension, nameTime), [&](const std::string& p) {
        std::error_code ec;
        return p == previous || std::filesystem::exists(p, ec);
      });
  const std::string relativeName = fullPath.substr(folder.size());
  if (const std::string cause = PrepareRecordingTarget(fullPath); !cause.empty()) {
    throw Error(cause);
  }

  const EncoderSettings encoder{fSettings.fAudioFormat,    fEffectiveSamplerate,
                                fSettings.fBitrate,        fSettings.fMode,
                                fSettings.fEncoderOptions, fSettings.fEncoderFilename};
  const EncoderCommand command = BuildEncoderCommandLine(encoder, fullPath);
  // The priority goes with the start: the streaming threads start theirs at another one.
  const audio::EncodeStartOptions options{
      kEncoderPriority, static_cast<DWORD>(std::max(fSettings.fEncoderQueueLength, 0)), intakeFrom};
  const HENCODE started =
      audio::EncodeStart(fMixer, command.commandLine.c_str(),
                         command.flags | BASS_UNICODE | BASS_ENCODE_FP_16BIT | BASS_ENCODE_QUEUE,
                         nullptr, nullptr, options);
  if (started == 0) {
    throw Error(DescribeEncoderStartFailure(
        command.commandLine, (command.flags & BASS_ENCODE_PCM) == 0, BASS_ErrorGetCode()));
  }
  // The file's waveform peaks are kept from what its encoder writes (on the encoder's writer
  // thread) and written beside it when it is finished, so a player can draw it at once.
  if (const auto running = audio::FindEncoder(started)) {
    running->SetPcmTap(std::make_shared<TPeaksRecorder>(fullPath, running->Format().sampleRate,
                                                        running->Format().channels));
  }
  return StartedFile{started, fullPath, relativeName};
}

void TSlotInfo::AdoptFileLocked(const StartedFile& file, int64_t startPos, TDateTime rowStart) {
  const std::string& fullPath = file.fullPath;
  fEncoder = file.encoder;
  const int64_t now = StreamPosition();
  // The file's start in ticks: when its first frame was pulled (a cut lies a little back).
  const uint64_t behindMs =
      now > startPos && fEffectiveSamplerate > 0
          ? static_cast<uint64_t>((now - startPos) / 8 * 1000 / fEffectiveSamplerate)
          : 0;
  fRecordStartTickCount = TickCount64() - behindMs;
  fRecordStartPos = startPos;
  fContinuity = ContinuityRecord{};
  fContinuity.known = true;
  FillFirstSampleTime();
  fContinuity.sampleRate = fEffectiveSamplerate;
  fContinuityEncoderDrops = 0;
  fContinuityInputDrops = fChannel != 0 ? audio::engine::DroppedBytes(fChannel) : 0;
  fContinuityDryChannel = fChannel;
  fContinuityDrySilent = fChannel != 0 ? audio::engine::InputDry(fChannel).silentFrames : 0;
  fContinuitySkipped = fChannel != 0 ? audio::engine::SkippedFrames(fChannel) : 0;
  fEncoderReport = EncoderReport{};
  ClearFileStartFailure();
  DoLogMessage("Encoding to file " + fullPath);
  fErrorMessage.clear();
  fCurrentFilename = fullPath;
  fFilesStarted.fetch_add(1, std::memory_order_relaxed);
  // A prepared cut's row starts at its boundary second, so consecutive rows meet without a gap
  // or an overlap; the record keeps when its first frame was really captured.
  fCurrentRowStart = rowStart != 0 ? rowStart : NowLocal();
  RecordFileStart(file.relativeName, fCurrentRowStart);
  fCueSheetFile.Start(fullPath + ".cue", CueFileLine(fullPath));
  StartCueSheetWithCurrentTitleLocked();
}

bool TSlotInfo::CutFrameFor(int64_t untilMs, uint64_t* cutFrame) const {
  // The pull's last pass says which output frame comes next and when its audio was captured;
  // frames follow at the mixer's rate (the input's drift control holds its latency), so the
  // frame captured at the boundary second is the first one at or after that many frames on.
  // Measuring from the capture clock, not from the level the input holds, keeps the input's
  // block size (a device hands over tens of milliseconds at a time) out of the cut.
  audio::engine::Mixer::CaptureAnchor anchor;
  if (!fPull.CaptureAnchor(&anchor)) {
    return false;  // the input is priming
  }
  const auto rate = static_cast<double>(fEffectiveSamplerate);
  const double boundaryTick = static_cast<double>(TickCount64()) + static_cast<double>(untilMs);
  const double framesOn = (boundaryTick - anchor.captureMs) * rate / 1000.0 - 1e-6;
  if (framesOn <= 0) {
    return false;
  }
  *cutFrame = anchor.frame + static_cast<uint64_t>(std::ceil(framesOn));
  return fPull.Position() / 8 < *cutFrame;
}

void TSlotInfo::RefreshPreparedCut(TDateTime now) {
  // The cut was estimated up to a second ahead; the input's latency moves meanwhile (a card
  // whose clock drifts is resampled, and the resampling settles). Each tick measures it again,
  // while the cut still lies well ahead of the pull (the mixer refuses a move it has reached).
  const int64_t untilMs = std::llround((fPreparedCut.boundary - now) * kMillisPerDay);
  uint64_t cutFrame = 0;
  if (untilMs < -kCutMinLeadMs || !CutFrameFor(untilMs, &cutFrame) ||
      cutFrame == fPreparedCut.cutFrame ||
      fPull.Position() / 8 + kCutRefreshMarginFrames >= std::min(cutFrame, fPreparedCut.cutFrame)) {
    return;
  }
  fPull.RequestCut(cutFrame);
  fPreparedCut.cutFrame = cutFrame;
  fPreparedCut.dueTick =
      fPullStartTick + cutFrame * 1000 / static_cast<uint64_t>(fEffectiveSamplerate);
}

void TSlotInfo::PrepareCut(TDateTime now, int32_t length) {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  if (fPreparedCut.file.encoder != 0) {
    RefreshPreparedCut(now);
    return;
  }
  if (fEncoder == 0 || fEncoderReport.died || !fPull.Valid() || fFileStartFailure.active ||
      fEffectiveSamplerate <= 0 || !WantsFile()) {
    return;
  }
  const int32_t offset = fSettings.fTimeSlotOffset;
  // The next boundary, if one lies within the lead in real time. Where the local time jumps (a
  // daylight-saving change) the local distance is not the real one: no cut is prepared, and
  // the boundary cuts where the timer runs.
  const TDateTime ahead =
      AlignedTimeSlotKey(UnixMillisToLocal(NowUnixMillis() + kCutLeadMs), length, offset);
  if (ahead == fLastTimeSlot || ahead == fPrepareFailedKey) {
    return;  // no boundary within the lead, or its file could not be prepared
  }
  const int64_t boundaryLocalMs = std::llround(ahead * kMillisPerDay) + int64_t{offset} * 1000;
  const int64_t untilMs = boundaryLocalMs - std::llround(now * kMillisPerDay);
  if (untilMs < kCutMinLeadMs || untilMs > kCutLeadMs) {
    return;  // too close to attach in time, or across a jump of the local time
  }
  uint64_t cutFrame = 0;
  if (!CutFrameFor(untilMs, &cutFrame)) {
    return;  // the input is still priming: the boundary cuts where the timer runs
  }
  if (!StartPreparedCut(ahead, cutFrame, static_cast<double>(boundaryLocalMs) / kMillisPerDay)) {
    fPrepareFailedKey = ahead;  // the boundary starts the file the ordinary way, and says why
  }
}

bool TSlotInfo::StartPreparedCut(TDateTime key, uint64_t cutFrame, TDateTime rowStart) {
  // The cut is requested before the next file's encoder exists: that encoder starts at it.
  fPull.RequestCut(cutFrame);
  StartedFile file;
  try {
    file = StartFileEncoderLocked(rowStart, static_cast<int64_t>(cutFrame));
  } catch (const std::exception&) {
    fPull.RequestCut(audio::engine::Mixer::kNoCut);
    return false;
  }
  if (const auto next = audio::FindEncoder(file.encoder)) {
    next->FollowMixerCut(audio::Encoder::CutEdge::kFrom);
  }
  if (const auto current = audio::FindEncoder(fEncoder)) {
    current->FollowMixerCut(audio::Encoder::CutEdge::kEnd);
  }
  const auto rate = static_cast<uint64_t>(fEffectiveSamplerate);
  fPreparedCut =
      PreparedCut{file, key, cutFrame, fPullStartTick + cutFrame * 1000 / rate, rowStart};
  return true;
}

void TSlotInfo::PrepareLengthCut(int32_t length) {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  if (fPreparedCut.file.encoder != 0 || fEncoder == 0 || fEncoderReport.died || !fPull.Valid() ||
      fFileStartFailure.active || fEffectiveSamplerate <= 0 || !WantsFile() ||
      fCurrentRowStart == 0) {
    return;
  }
  // The file holds exactly its length of frames: the next one starts that many frames after
  // its first, and its row that much after its row.
  const auto rate = static_cast<uint64_t>(fEffectiveSamplerate);
  const auto seconds = static_cast<uint64_t>(EffectiveTimeSlotLength(length)) * 60;
  const uint64_t cutFrame = static_cast<uint64_t>(fRecordStartPos / 8) + seconds * rate;
  const uint64_t dueTick = fPullStartTick + cutFrame * 1000 / rate;
  const uint64_t now = TickCount64();
  if (dueTick > now + kCutLeadMs || dueTick < now + kCutMinLeadMs ||
      fPull.Position() / 8 + kCutRefreshMarginFrames >= cutFrame) {
    return;  // not within the lead yet, or too close to attach in time: cut where the timer runs
  }
  // A file that cannot start here is started by the timer the ordinary way, which says why.
  StartPreparedCut(0, cutFrame, fCurrentRowStart + static_cast<double>(seconds) / 86400.0);
}

bool TSlotInfo::FillFirstSampleTime() {
  if (!fContinuity.known || fContinuity.firstSample != 0 || !fPull.Valid() ||
      fEffectiveSamplerate <= 0) {
    return false;
  }
  // The input is priming while its first captured frame has not been rendered yet.
  return CaptureTimeOfFrame(static_cast<uint64_t>(fRecordStartPos / 8), &fContinuity.firstSample);
}

bool TSlotInfo::CaptureTimeOfFrame(uint64_t frame, TDateTime* local) const {
  audio::engine::Mixer::CaptureAnchor anchor;
  if (!fPull.Valid() || fEffectiveSamplerate <= 0 || !fPull.CaptureAnchor(&anchor)) {
    return false;
  }
  // The frame lies that many frames before (or after) the pull's last anchor.
  const double captureMs =
      anchor.captureMs + (static_cast<double>(frame) - static_cast<double>(anchor.frame)) * 1000.0 /
                             fEffectiveSamplerate;
  *local = LocalTimeOfTick(captureMs);
  return true;
}

bool TSlotInfo::PreparedCutReached() const {
  if (!fPull.Valid()) {
    return false;
  }
  const uint64_t cut = fPull.EffectiveCut();
  return cut != audio::engine::Mixer::kNoCut && fPull.Position() / 8 >= cut;
}

void TSlotInfo::CompletePreparedCut() {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  PreparedCut cut = std::exchange(fPreparedCut, PreparedCut{});
  // Where the pull really handed over; both files keep that edge once the cut is cleared.
  cut.cutFrame = fPull.EffectiveCut();
  if (const auto current = audio::FindEncoder(fEncoder)) {
    current->SetIntakeEnd(cut.cutFrame);
    current->FollowMixerCut(audio::Encoder::CutEdge::kNone);
  }
  if (const auto next = audio::FindEncoder(cut.file.encoder)) {
    next->SetIntakeFrom(cut.cutFrame);
    next->FollowMixerCut(audio::Encoder::CutEdge::kNone);
  }
  fPull.RequestCut(audio::engine::Mixer::kNoCut);
  const HENCODE old = fEncoder;
  const std::string oldFile = fCurrentFilename;
  const auto cutPos = static_cast<int64_t>(cut.cutFrame * 8);
  CloseCurrentRecording(true, cutPos);
  fEncoder = 0;
  AdoptFileLocked(cut.file, cutPos, cut.boundary);
  if (old != 0) {
    CloseEncoderInBackground(old, oldFile);
  }
}

void TSlotInfo::CancelPreparedCut() {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  const PreparedCut cut = std::exchange(fPreparedCut, PreparedCut{});
  if (cut.file.encoder == 0) {
    return;
  }
  // The current file takes everything again before the prepared one goes.
  if (const auto current = audio::FindEncoder(fEncoder)) {
    current->SetIntakeEnd(audio::Encoder::kNoIntakeEnd);
    current->FollowMixerCut(audio::Encoder::CutEdge::kNone);
  }
  if (fPull.Valid()) {
    fPull.RequestCut(audio::engine::Mixer::kNoCut);
  }
  CloseEncoderInBackground(cut.file.encoder, cut.file.fullPath);
  if (!fPull.Valid() || fPull.Position() / 8 < cut.cutFrame) {
    // Detached (its pass ended) before the pull reached its first frame: the file is empty.
    std::error_code ec;
    std::filesystem::remove(cut.file.fullPath, ec);
  }
}

void TSlotInfo::SettlePreparedCut() {
  if (fPreparedCut.file.encoder == 0) {
    return;
  }
  if (PreparedCutReached()) {
    CompletePreparedCut();
  } else {
    CancelPreparedCut();
  }
}

bool TSlotInfo::ReportEncoderState() {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  if (fEncoder == 0) {
    return false;
  }
  const auto encoder = audio::FindEncoder(fEncoder);
  if (!encoder) {
    return false;
  }
  const int error = encoder->OutputError();
  if (error != fEncoderReport.outputError) {
    fEncoderReport.outputError = error;
    DoLogMessage(error != 0 ? "Error writing " + fCurrentFilename + ": " + std::strerror(error)
                            : "Writing " + fCurrentFilename + " again");
  }
  // Dropped blocks are reported by WatchDroppedAudio, once per episode.
  const uint64_t now = TickCount64();
  if (!encoder->Active() && !fEncoderReport.died) {
    fEncoderReport.died = true;
    // What the program said last, on one line.
    std::string tail = encoder->StderrTail();
    tail.erase(tail.find_last_not_of(" \t\r\n") + 1);
    std::replace(tail.begin(), tail.end(), '\r', ' ');
    for (size_t at = tail.find('\n'); at != std::string::npos; at = tail.find('\n', at)) {
      tail.replace(at, 1, " / ");
    }
    DoLogMessage("The encoder stopped unexpectedly; this file ends here" +
                 (tail.empty() ? std::string() : ": " + tail));
    fErrorMessage = "The encoder stopped unexpectedly" + (tail.empty() ? "" : ": " + tail);
    // Deaths in a row (an encoder that lived a minute breaks the row) wait longer each time,
    // so a program that cannot run at all does not start a file on every tick.
    fEncoderDeathsInARow = now - fRecordStartTickCount >= kEncoderHealthyRun
                               ? 1
                               : std::min(fEncoderDeathsInARow + 1, kEncoderMaxBackoffSteps);
  }
  if (fEncoderReport.died && now - fRecordStartTickCount >= kEncoderRestartDelay
                                                                << (fEncoderDeathsInARow - 1)) {
    CycleEncoder();  // the next file starts now instead of at the next boundary
    return true;
  }
  return false;
}

}  // namespace velloran::slots
