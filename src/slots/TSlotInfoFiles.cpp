// File rotation and the file encoder: starting, cycling and closing recordings.
#include "slots/TSlotInfo.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "audio/devices/DeviceCatalogue.h"
#include "audio/devices/TDeviceInfoWithClients.h"
#include "audio/encode/BassEncode.h"
#include "core/BassErrorText.h"
#include "core/Clock.h"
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
    const TDateTime key = AlignedTimeSlotKey(NowLocal(), length, fSettings.fTimeSlotOffset);
    if (key != fLastTimeSlot) {
      CycleEncoder();
      fLastTimeSlot = key;
      return true;
    }
    return false;
  }
  // After a failed start the retry follows the back-off (WatchFaults), not every tick. A slot
  // that wants a file and has none starts one now: the tick count runs from boot, so measuring
  // "the length has passed" from a start that never happened would keep a slot silent for up
  // to its file length after every reboot.
  const bool noFileYet = fEncoder == 0 && WantsFile();
  if (!fFileStartFailure.active &&
      (noFileYet || UnalignedRotationDue(TickCount64(), RecordStartTickCount(), length))) {
    CycleEncoder();
    return true;
  }
  return false;
}

void TSlotInfo::CloseCurrentRecording(bool keepEncoder) {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  if (fEncoder != 0) {
    ReportDroppedAudioOfFile();
    const int64_t position = StreamPosition();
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
      fDeferredFinish = {fCurrentRecordingID, seconds};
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
  const std::string folder = IncludeTrailingPathDelimiter(fSettings.fFolder);
  const std::string extension =
      RecordingFileExtension(fSettings.fAudioFormat, fSettings.fFileExtension);
  const RecordingNaming naming{fSettings.fCustomFilename, fSettings.fFlatFilenames,
                               fSettings.fFilenamePrefix};
  const std::string previous = fCurrentFilename;
  const std::string fullPath =
      UniqueRecordingPath(folder + NameRecording(naming, extension), [&](const std::string& p) {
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
      kEncoderPriority, static_cast<DWORD>(std::max(fSettings.fEncoderQueueLength, 0))};
  fEncoder =
      audio::EncodeStart(fMixer, command.commandLine.c_str(),
                         command.flags | BASS_UNICODE | BASS_ENCODE_FP_16BIT | BASS_ENCODE_QUEUE,
                         nullptr, nullptr, options);
  if (fEncoder == 0) {
    throw Error(DescribeEncoderStartFailure(
        command.commandLine, (command.flags & BASS_ENCODE_PCM) == 0, BASS_ErrorGetCode()));
  }
  // The file's waveform peaks are kept from what its encoder writes (on the encoder's writer
  // thread) and written beside it when it is finished, so a player can draw it at once.
  if (const auto started = audio::FindEncoder(fEncoder)) {
    started->SetPcmTap(std::make_shared<TPeaksRecorder>(fullPath, started->Format().sampleRate,
                                                        started->Format().channels));
  }
  fRecordStartTickCount = TickCount64();
  fRecordStartPos = StreamPosition();
  fEncoderReport = EncoderReport{};
  ClearFileStartFailure();
  DoLogMessage("Encoding to file " + fullPath);
  fErrorMessage.clear();
  fCurrentFilename = fullPath;
  fFilesStarted.fetch_add(1, std::memory_order_relaxed);
  RecordFileStart(relativeName);
  fCueSheetFile.Start(fullPath + ".cue", CueFileLine(fullPath));
  StartCueSheetWithCurrentTitleLocked();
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
