#pragma once
// TSlotInfo: one recording slot. It reads its section "Slot%d" at construction, builds its
// audio graph (mixer, channel mapping, level and byte-count DSPs, optional input delay) and its
// threads in Initialize, connects its input in StartRecording, writes a chain of files through
// CycleEncoder (driven by the main timer's CheckRotation) with a row per file in the slot's
// recordings database, and on destruction closes its file, records its duration, stops its
// threads and writes its section back.
//
// A recording never replaces an existing file: a taken name gets "-1", "-2", ... before the
// extension, and the database row names the file actually written. Consecutive files join
// without a gap: the next encoder is attached to the mixer before the previous one stops.
//
// Thread contract:
// - Construction, Initialize, StartRecording, StopRecording, CycleEncoder, CheckRotation,
//   CloseCurrentRecording, FlushConfig, the setters and destruction run on the main thread.
// - fCS (re-entrant) guards the recording state: input, encoder, current file and its row,
//   cue lines, start tick and position, Name/StreamURL/CurrentStreamTitle. Main-thread
//   operations take it; the web service's threads read the texts through the locked readers.
// - fLevelCS guards the silence threshold in dBFS (setter and reader). The linear threshold,
//   the last loud-block tick, the levels and the stream position are atomics any thread may read.
// - The pull thread (PullStep, DoLevelDSP, DoCounterDSP) takes no lock, looks up no handle (it
//   holds the mixer object resolved in Initialize), allocates nothing after its start and never
//   logs.
// - The streaming thread takes fCS only for its copy of the settings, the streaming status and
//   the initial title; it connects to the server without it (the process-wide cast lock held
//   around the login). UpdateOutgoingStreamTitle (main thread) takes fCS.
// - OnLogMessage is called from the thread that logs: mostly the main thread; the clean-up's
//   lines come from the slot list's clean-up worker (never with fCS held), the stream input's
//   from the slot's stream thread and the outgoing stream's from its streaming thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/bass.h"
#include "audio/engine/MixerPull.h"
#include "core/ConfigFile.h"
#include "core/DateTime.h"
#include "core/SimpleThread.h"
#include "slots/ContinuityRecord.h"
#include "slots/CueSheetFile.h"
#include "slots/DroppedAudioReport.h"
#include "slots/RecordingNames.h"
#include "slots/SlotTypes.h"
#include "slots/TSlotSettings.h"
#include "slots/sql/SimpleSQLInterface.h"
#include "slots/sql/TSQLConnection.h"

namespace velloran::audio {
class DeviceCatalogue;
class TDeviceInfoWithClients;
}  // namespace velloran::audio

namespace velloran::slots {

class EncoderCloser;
class RecordingsWriteQueue;
class HashChainWorker;
class LoudnessMeter;

class TSlotInfo {
 public:
  using TLogMessageEvent = std::function<void(const void* sender, const std::string& message)>;

  // Create: reads the section; opens no device, starts no thread, creates no audio object.
  // catalogue may be null (then every device is invalid).
  TSlotInfo(ConfigFile& iIniFile, bool iAlarmOnly, int iIndex,
            const audio::DeviceCatalogue* iCatalogue);
  // Destroy: closes the current file (duration written), stops the input and the threads,
  // writes the section (a refused write is logged), frees the mixer.
  ~TSlotInfo();
  TSlotInfo(const TSlotInfo&) = delete;
  TSlotInfo& operator=(const TSlotInfo&) = delete;

  // Builds the audio graph and starts the threads, then repairs rows left unfinished by an
  // earlier run. A sample rate outside 1000 .. 384000 Hz builds no graph: the slot keeps the
  // error "Invalid sample rate %d" and records nothing. Tests pass iStartPullThread = false and
  // drive PullStep themselves.
  void Initialize(bool iStartPullThread = true);
  void StartRecording();
  void StopRecording();

  // The main timer's rotation check; true when CycleEncoder ran (the caller then switches the
  // clean-up timer on).
  bool CheckRotation();
  void CycleEncoder();
  // Ends the current file's bookkeeping; unless keepEncoder, its encoder is detached and
  // finished in the background (EncoderCloser), so neither the caller nor fCS waits for it.
  // endPosition: the mixer byte position where the file ends (an exact cut); negative: now.
  void CloseCurrentRecording(bool keepEncoder, int64_t endPosition = -1);
  // Writes the slot's section in one write of the configuration file (raises ConfigWriteError
  // when the file refuses it).
  void FlushConfig();
  // Gives the encoders of closed files until deadline to finish, kills the rest, and logs the
  // closes that did not end normally (shutdown; main thread).
  void FinishClosedEncoders(std::chrono::steady_clock::time_point deadline);
  // True when no closed file's encoder is still finishing within timeout (tests, benchmarks).
  bool WaitForClosedEncoders(uint32_t timeoutMs);
  // How long shutdown gives the encoders of the closed files before they are killed.
  static constexpr std::chrono::milliseconds kShutdownEncoderWait{3000};
  // Freeing many slots at once (TSlotList), after their files are closed: StopForShutdown stops the
  // input and tells the pull and streaming threads to end, without waiting; WaitForShutdown (after
  // FinishClosedEncoders) then joins them and waits, until deadline at most, for the rows,
  // hash-chain entries and loudness values queued so far. Called for every slot before any waits,
  // the slots' workers finish side by side, and the destructor, which still gives each of them its
  // own bound, finds them drained. Main thread.
  void StopForShutdown();
  void WaitForShutdown(std::chrono::steady_clock::time_point deadline);

  // One pass of the pull thread: reads what the clock allows (at most two seconds) from the
  // mixer and returns the bytes read. Call only from the pull thread, or from a test that did
  // not start it.
  uint32_t PullStep();

  // A new title of the incoming stream: kept as CurrentStreamTitle, stamped as the last
  // metadata tick and, with cue sheets on and a file open, appended to the cue lines, which are
  // then saved to CurrentFilename + ".cue" (a failed save is logged after fCS is released).
  // Any thread (takes fCS).
  void HandleStreamTitle(const std::string& iTitle);
  // Reads the open stream's metadata text (BASS_TAG_META), decodes it (see StreamTitleText.h)
  // and applies its StreamTitle as HandleStreamTitle does; text without a title changes nothing.
  // Called by the stream's metadata sync (when the mixer reaches the title's audio) with that
  // stream; without one, the open stream.
  void UpdateIncomingStreamTitle();
  void UpdateIncomingStreamTitle(HSTREAM iChannel);

  // ---- stream input ----
  // Stream status text (shown while no stream is open); under the process-wide stream-status
  // lock. (The stream thread logs each change of status once.)
  void SetStreamStatus(const std::string& iText);
  std::string StreamStatus() const;
  HSTREAM StreamChannel() const { return fStreamChannel.load(); }
  bool StreamDownloadEnded() const;
  std::string CurrentStreamURL() const;
  // What a tile shows for a stream source: the title (or, without one, the URL) while a stream
  // is open, otherwise the status text.
  std::string StreamDisplayText() const;

  // ---- outgoing streaming ----
  // The title timer (main thread, every second): re-reads the title file when its modification
  // time changed and sends a changed first line to the connected stream (takes fCS). Nothing
  // when streaming is off or titles are forwarded from the incoming stream.
  void UpdateOutgoingStreamTitle();
  // State of the outgoing stream, its message and the tick it went online (-1 when not
  // online); any thread (under fCS).
  TStreamingStatus StreamingStatus() const;
  std::string StreamingMessage() const;
  int64_t StreamingActiveSince() const;
  std::string StreamingCurrentTitle() const;
  HENCODE StreamingEncoder() const { return fStreamingEncoder.load(); }
  // The pause before the next connection attempt while failures follow each other (1, 2, 4 ...
  // 60 s; StreamingRetryDelayMs), 0 when the stream is not failing. Any thread.
  uint32_t StreamingRetryDelay() const { return fStreamingRetryDelay.load(); }
  // Listeners of the slot's built-in stream server now; 0 without one (off, not connected, or
  // streaming to a server). Any thread but the pull thread (the encoders' registry lock).
  int StreamingListeners() const;

  void DoLogMessage(const std::string& iMessage);
  void UpdateDownmixFX();

  // A fresh connection to the slot's recordings database: the file is chosen under fCS, then
  // opened (folder and table created) outside it. Raises velloran::Error. Any thread.
  std::shared_ptr<ISQLConnection> GetDatabaseConnection(
      int busyTimeoutMs = kDefaultSQLBusyTimeoutMs) const;
  // Waits up to timeoutMs until the rows queued so far are in the database (main thread; tests).
  bool WaitForDatabaseWrites(uint32_t timeoutMs);
  // Waits up to timeoutMs until every closed file is in the hash chain (tests; any thread).
  bool WaitForHashChain(uint32_t timeoutMs);
  // The slot's loudness measurement (EBU R128, see LoudnessMeter.h): null without an audio
  // graph. Its live readers may be used from any thread while the slot exists.
  const LoudnessMeter* Loudness() const { return fLoudness.get(); }
  // Waits up to timeoutMs until what was pulled so far is measured and stored (tests).
  bool WaitForLoudness(uint32_t timeoutMs);

  // ---- retention clean-up (the slot list's clean-up worker, or the main thread, one caller
  // at a time; fCS is taken only around the removal of one file, never while logging) ----
  // Only files that a row names, inside the slot folder, are deleted; never the file being
  // written, the database file or its journals (such rows are passed over). Each call handles
  // one bounded batch of rows (kCleanupBatchRows), continuing where the last one ended.
  // Deletes the recordings that started more than CleanupDays days ago (the start times are
  // local, compared with the clock's UTC time); true when at least one expired row was found
  // or more rows remain to be looked at. Beyond kMissingLinesPerBatch, the missing files of a
  // batch are counted in one line instead of one line each.
  // Raises velloran::Error for a failing database.
  bool CleanUpByAge();
  static constexpr int kCleanupBatchRows = 1000;
  static constexpr int64_t kMissingLinesPerBatch = 10;
  // While the slot folder's file system has less than CleanupSpace GiB available, deletes the
  // oldest recording that can be deleted (one per call); true when one was removed. A folder
  // whose free space cannot be told (network file system, relative path) is left alone.
  // Raises velloran::Error for a failing database.
  bool CleanupBySpace();
  // True while clean-up by space is on and the slot folder's file system has less than
  // CleanupSpace GiB available (so CleanupBySpace would delete).
  bool SpaceCleanupDue();
  // The start of the slot's oldest recording (local time), 0 when it has none. Raises
  // velloran::Error for a failing database.
  TDateTime QueryOldestRecording();
  // After its clean-up by space has deleted a recording: looks up the start of the oldest one
  // left, which tells how far back the slot's recordings reach (clean-up worker; raises
  // velloran::Error for a failing database). The figures may be read from any thread.
  // SpaceCleanupHasDeleted: the last recordings its clean-up deleted went for space (a
  // deletion by age clears it: the recordings then reached back further than CleanupDays).
  void MeasureRetention();
  bool SpaceCleanupHasDeleted() const { return fSpaceCleanupDeleted.load(); }
  TDateTime OldestRecording() const { return fOldestRecording.load(); }
  // Deletes one recording: its file (logged "Deleted %s"), the folders this leaves empty up to
  // (not including) the slot folder, and its row. A missing file only loses its row, with a
  // warning. A file that cannot be deleted keeps its row ("Error deleting %s: Error code %d")
  // and the result is false.
  // The row is replaced by a deletion entry of the hash chain that gives reason.
  bool DeleteRecording(ISQLConnection& connection, int64_t id, const std::string& fullPath,
                       const std::string& reason = "deleted by clean-up");

  // ---- setters with side effects ----
  void SetEnabled(bool value);
  void SetRecordChannels(TRecordChannels value);
  void SetSilenceThreshold(int32_t value);

  // ---- readers ----
  int Index() const { return fIndex; }
  bool AlarmOnly() const { return fAlarmOnly; }
  const TSlotSettings& Settings() const { return fSettings; }
  bool Enabled() const { return fSettings.fEnabled; }
  TRecordChannels RecordChannels() const { return fSettings.fRecordChannels; }
  int32_t SilenceThreshold() const;
  float SilenceThresholdLinear() const;
  float LevelLeft() const { return fLevelLeft.load(std::memory_order_relaxed); }
  float LevelRight() const { return fLevelRight.load(std::memory_order_relaxed); }
  HSTREAM Mixer() const { return fMixer; }
  HSTREAM Channel() const { return fChannel; }
  HENCODE Encoder() const;
  std::string CurrentFilename() const;
  int64_t CurrentRecordingID() const;
  std::string ErrorMessage() const;
  // The same two texts without a copy, for a reader inside ReadLocked (fCS held for as long as
  // the reference is used).
  const std::string& CurrentFilenameHeld() const { return fCurrentFilename; }
  const std::string& ErrorMessageHeld() const { return fErrorMessage; }
  std::string Name() const;
  std::string StreamURL() const;
  // The folder and the source kind under fCS (the slot dialog replaces the settings), for
  // threads other than the main thread.
  std::string Folder() const;
  // The slot's database file as chosen now (under fCS).
  std::string DatabaseFile() const;
  TRecordSource RecordSource() const;
  std::string CurrentStreamTitle() const;
  std::string CurrentDeviceID() const;
  audio::TDeviceInfoWithClients* CurrentDeviceInfo() const;
  uint64_t RecordStartTickCount() const;
  uint64_t LastOverSilenceTickCount() const;
  uint64_t LastMetadataTickCount() const;
  // Changes (under fCS) whenever a text the slot list shows of this slot may have changed: the
  // settings (name, source kind, stream address), the input device, the stream title. Values
  // are unique across every slot for the life of the process, so a reader that kept a slot's
  // texts with this value knows, without fCS, that they are still the slot's. Any thread.
  uint64_t ShownTextVersion() const { return fShownTextVersion.load(std::memory_order_acquire); }
  TDateTime LastTimeSlot() const { return fLastTimeSlot; }
  void SetLastTimeSlot(TDateTime value) { fLastTimeSlot = value; }
  int64_t StreamPosition() const { return fStreamPosition.load(std::memory_order_acquire); }
  // Seconds of mixer output since the current file started.
  float CurrentRecordingDuration() const;
  int64_t GetCurrentSilenceDurationMilliseconds() const;

  // Runs f with fCS held, so that the readers called inside it see one state of the slot (fCS
  // is re-entrant). Any thread; f must not wait for another thread.
  template <class F>
  void ReadLocked(F&& f) const {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    f();
  }

  // Displayed meter values (tile painting, main thread).
  float CurrentLevelLeft() const { return fCurrentLevelLeft; }
  float CurrentLevelRight() const { return fCurrentLevelRight; }
  void SetCurrentLevelLeft(float v) { fCurrentLevelLeft = v; }
  void SetCurrentLevelRight(float v) { fCurrentLevelRight = v; }
  bool SilenceDetected() const { return fSilenceDetected; }
  void SetSilenceDetected(bool v) { fSilenceDetected = v; }
  // Loudness alarm states (main thread, the loudness monitor).
  bool LoudnessAlarmRaised() const { return fLoudnessAlarmRaised; }
  void SetLoudnessAlarmRaised(bool v) { fLoudnessAlarmRaised = v; }
  bool TruePeakAlarmRaised() const { return fTruePeakAlarmRaised; }
  void SetTruePeakAlarmRaised(bool v) { fTruePeakAlarmRaised = v; }

  // Plain settings from the slot dialog (main thread). Name and StreamURL are replaced under
  // fCS; the setters with side effects are not applied here (use SetEnabled,
  // SetRecordChannels, SetSilenceThreshold). The chosen plug-in control values stay (use
  // SetWinampPluginControl) unless the plug-in path changes, which drops them.
  void ApplySettings(const TSlotSettings& settings);

  // ---- DSP plug-in (TSlotInfoWinamp.cpp; main thread) ----
  // Removes any loaded plug-in and loads the one of the settings (Initialize and the dialog's
  // "Reload" button): started on the mixer, the chosen control values applied, attached at -500
  // (before both encoders) or -1500 (stream only). Failed calls are logged
  // "<call>: BASS Error <code>".
  void ReloadWinampPlugin();
  HDSP WinampPluginHandle() const { return fWinampPluginHandle; }
  // Sets input control index (BASS_WADSP_Config order) of the loaded plug-in and keeps the value
  // in force in the settings; false when there is no plug-in or the value is refused.
  bool SetWinampPluginControl(uint32_t index, float value);

  TLogMessageEvent OnLogMessage;

 private:
  static void LevelDSPProc(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
  static void CounterDSPProc(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
  // Pull thread: hands the block to the loudness measurement (a copy into its ring).
  static void LoudnessDSPProc(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
  void DoLevelDSP(const void* buffer, DWORD length);
  void DoCounterDSP(DWORD length);
  void PullThreadProc();
  // The streaming thread: keeps the outgoing stream connected while the slot and its streaming
  // are on (see TSlotInfoStreaming.cpp).
  void StreamingThreadProc();
  // Starts the streaming encoder and connects it (raises velloran::Error); streaming thread.
  // "Encoder connected to %s" is logged when logConnected.
  void ConnectStreaming(const TSlotSettings& iSettings, int32_t iSampleRate, bool logConnected);
  void SetStreamingStatus(TStreamingStatus iStatus, const std::string& iMessage);
  // Under fCS: the current title-file title to the streaming encoder.
  void SendStreamingTitle();
  static void EncoderNotify(HENCODE handle, DWORD status, void* user);
  // One run of the stream thread (TSlotInfoStream.cpp): its cancel flag, stream and ended flag,
  // shared with the library's callbacks.
  struct StreamRun;
  void StreamThreadProc(TSimpleThread& iThread, StreamRun& iRun);
  // Disconnects the input under fCS. The stream thread is cancelled and retired, not waited
  // for: it ends within a poll slice on its own, and the destructor (or the next stream start,
  // for those already ended) frees it.
  void StopInputLocked();
  void StartStreamThread();
  void RetireStreamThreadLocked();
  void JoinRetiredStreamThreads();
  // Applies a title under fCS; returns a cue-sheet line to log ("" when none).
  std::string ApplyStreamTitleLocked(const std::string& iTitle);
  // A new recording of a stream slot starts its cue sheet with the title already playing, as
  // track 1 at the file's start (under fCS).
  void StartCueSheetWithCurrentTitleLocked();
  // Writes a cue-sheet title held back by the coalescing once it is due (stream thread).
  void FlushCueSheet();
  static void StreamDownloadProc(const void* buffer, DWORD length, void* user);
  static void StreamEndSyncProc(HSYNC handle, DWORD channel, DWORD data, void* user);
  static void StreamMetaSyncProc(HSYNC handle, DWORD channel, DWORD data, void* user);
  bool DeviceConnected() const;
  void StartEncoderLocked();
  // A file's encoder, started but not yet the slot's current file (under fCS).
  struct StartedFile {
    HENCODE encoder = 0;
    std::string fullPath;
    std::string relativeName;
  };
  // Names the file for nameTime, creates its folder and starts its encoder on the mixer, taking
  // frames from intakeFrom on (negative: from now). Throws with the reason when it cannot.
  StartedFile StartFileEncoderLocked(TDateTime nameTime, int64_t intakeFrom);
  // Makes a started file the current one, beginning at mixer byte position startPos: its row,
  // log line and cue sheet. The row starts at rowStart (0: now); the record's first-sample time
  // is always measured, as the capture time of the frame at startPos.
  void AdoptFileLocked(const StartedFile& file, int64_t startPos, TDateTime rowStart = 0);
  // The exact cut at an aligned boundary: shortly before the boundary the main timer starts the
  // next file's encoder with an intake window that begins at the frame captured at the boundary
  // second and ends the current encoder's window there; the pull thread then hands the audio
  // from one to the other at that frame. Once the pull has passed it, CompletePreparedCut does
  // the rest of the rotation. A cut that is not taken (a new file from elsewhere, the pull held
  // up) gives the current file its whole window back and discards the prepared file, which
  // took no audio. All under fCS, main thread.
  struct PreparedCut {
    StartedFile file;
    TDateTime key = 0;       // the time slot the prepared file belongs to
    uint64_t cutFrame = 0;   // first frame of the mixer's output that goes to the new file
    uint64_t dueTick = 0;    // when the pull renders cutFrame
    TDateTime boundary = 0;  // the boundary's local time: the capture time of cutFrame
  };
  void PrepareCut(TDateTime now, int32_t length);
  // The exact cut of a slot that is not aligned to the clock: the next file starts exactly one
  // file length of frames after the current one's first frame (main thread, takes fCS).
  void PrepareLengthCut(int32_t length);
  // Requests the cut at cutFrame and starts the next file's encoder there, its row at rowStart
  // (key: the time slot it belongs to, 0 for a slot not aligned to the clock); false, the cut
  // withdrawn, when the file cannot start (under fCS).
  bool StartPreparedCut(TDateTime key, uint64_t cutFrame, TDateTime rowStart);
  // Measures the prepared cut again from the pull's latest capture anchor (under fCS).
  void RefreshPreparedCut(TDateTime now);
  // The output frame captured untilMs from now; false while the input primes or when the pull
  // has already passed it.
  bool CutFrameFor(int64_t untilMs, uint64_t* cutFrame) const;
  bool PreparedCutReached() const;
  // The current file's first-sample time, once the input's latency is known (under fCS); true
  // when this call dated it.
  bool FillFirstSampleTime();
  // The local time at which the mixer's output frame was captured, from the pull's latest
  // capture anchor; false while the input primes (under fCS).
  bool CaptureTimeOfFrame(uint64_t frame, TDateTime* local) const;
  void CompletePreparedCut();
  void CancelPreparedCut();
  // Settles a prepared cut before the current file changes otherwise: completed when the pull
  // has passed it, cancelled when not.
  void SettlePreparedCut();
  PreparedCut fPreparedCut;
  TDateTime fPrepareFailedKey = -1;  // a boundary whose file could not be prepared
  // The database rows of the files go through fRecordingsWrites (TSlotInfoDatabase.cpp): a
  // file's row is queued when it starts, its duration when it ends; the worker's reports are
  // logged by the rotation check, and the destructor waits kDatabaseDrainMs at most for what is
  // left.
  // start: when the file's first sample was captured where a cut knows it exactly, else now.
  void RecordFileStart(const std::string& relativeName, TDateTime start);
  void ReportDatabaseWrites();
  void CloseDatabaseWrites();
  static constexpr uint32_t kDatabaseDrainMs = 3000;
  void RepairDatabase();
  // The hash chain of the closed files (TSlotInfoDatabase.cpp): its worker starts with the slot
  // and seals what crash repair finished; every written duration, and every deletion by the
  // clean-up, asks it to catch up. Its lines are logged by the rotation check.
  void StartHashChain();
  void RequestHashChain();
  void ReportHashChain();
  void CloseHashChain();
  static constexpr uint32_t kHashChainDrainMs = 2000;
  // A file whose encoder keeps writing until the next one is attached: its duration is queued
  // only once the encoder has stopped, so the hash chain never reads an unfinished file.
  void QueueDeferredFinish();
  // The next file's name relative to the slot folder, for the local time at; a name that
  // would leave the slot folder is logged (once per naming setting) and the dated name is
  // used instead (TSlotInfoNames.cpp).
  std::string NameRecording(const RecordingNaming& naming, const std::string& extension,
                            TDateTime at);
  // Main timer: logs what happened to the current encoder since the last look (a write error
  // and its end, an unexpected end; dropped audio goes through fDroppedAudio). An
  // encoder that ended on its own is replaced by a new file (CycleEncoder) once
  // kEncoderRestartDelay has passed since its file started, doubled for every further end in a
  // row; returns true when it started one.
  bool ReportEncoderState();
  // Detaches encoder and hands it to fEncoderCloser with the file it wrote (under fCS).
  void CloseEncoderInBackground(HENCODE encoder, const std::string& file);
  // Logs the closes that had to give up audio or signal their program (main thread).
  void ReportClosedEncoders();
  std::unique_ptr<EncoderCloser> fEncoderCloser;
  // Clean-up guard (under fCS): why fullPath must not be deleted: "" when it may be,
  // kBeingWritten for the open file (not logged), else the line to log (the database files,
  // any path outside the slot folder).
  std::string WhyNotDeletable(const std::string& fullPath) const;
  static constexpr const char* kBeingWritten = "-";
  enum class Removal { kKept, kRemoved, kMissing, kFailed };
  // Removes the file of a row and the folders it leaves empty, with the guard, under fCS for
  // that file only; logs a refusal, "Deleted %s" and "Error deleting %s: Error code %d" (a
  // missing file is left to the caller) after releasing fCS.
  Removal RemoveRecordingFile(const std::string& fullPath, int* error);
  // Deletes the rows in one transaction, each replaced by a deletion entry of the hash chain
  // that gives reason (raises velloran::Error).
  void DeleteRows(ISQLConnection& connection, const std::vector<int64_t>& ids,
                  const std::string& reason);
  // At most kCleanupBatchRows rows (id, filename) of sql (parameters :after and :limit, more
  // set by bind), read to the end.
  static std::vector<std::pair<int64_t, std::string>> SelectCleanupBatch(
      ISQLConnection& connection, const std::string& sql, int64_t after,
      const std::function<void(ISQLPreparedStatement&)>& bind);
  // Where the next clean-up batch starts (clean-up worker only; 0: from the oldest row).
  int64_t fCleanupAgeAfter = 0;
  int64_t fCleanupSpaceAfter = 0;
  std::atomic<bool> fSpaceCleanupDeleted{false};
  std::atomic<TDateTime> fOldestRecording{0};
  // Under fCS: whether this slot wants a file written now (enabled, recording to a format, an
  // input to record from).
  bool WantsFile() const;
  void FreeWinampPlugin();
  void ApplyWinampPluginControls();
  // Main timer: a plug-in whose output turned invalid (its input passes unprocessed) is
  // started afresh once, with the slot's error set and a log line; a second failure leaves it
  // bypassed until the next reload, logged once and kept as the slot's error.
  void ReportWinampPlugin();
  // A new ShownTextVersion, after the change it stands for (under fCS).
  void ShownTextChanged();
  void ReportWinampCall(bool ok, const char* call);

  mutable std::recursive_mutex fCS;
  mutable std::mutex fLevelCS;
  ConfigFile& fIniFile;
  const audio::DeviceCatalogue* fCatalogue;
  int fIndex;
  bool fAlarmOnly;
  std::atomic<bool> fDeleting{false};
  TSlotSettings fSettings;
  int32_t fEffectiveSamplerate = 0;

  TDateTime fLastTimeSlot = 0;
  uint64_t fRecordStartTickCount = 0;
  std::atomic<int64_t> fRecordStartPos{0};  // read by CurrentRecordingDuration on any thread
  std::atomic<float> fLevelLeft{0.0f};
  std::atomic<float> fLevelRight{0.0f};
  float fCurrentLevelLeft = 0.0f;
  float fCurrentLevelRight = 0.0f;
  audio::TDeviceInfoWithClients* fCurrentDeviceInfo = nullptr;
  std::string fCurrentDeviceID;
  std::string fCurrentStreamURL;
  std::string fCurrentStreamTitle;
  HSTREAM fMixer = 0;
  HSTREAM fChannel = 0;
  std::atomic<HENCODE> fEncoder{0};  // written under fCS; Encoder() reads it without
  HFX fDownmixFX = 0;
  int fDownmixChannels[2] = {BASS_BFX_CHAN1, BASS_BFX_CHAN2};
  std::string fCurrentFilename;
  int64_t fCurrentRecordingID = 0;  // the write queue's token of the current file's row (0: none)
  std::unique_ptr<RecordingsWriteQueue> fRecordingsWrites;  // made by the first file
  std::unique_ptr<HashChainWorker> fHashChain;              // made by Initialize (recording slots)
  std::unique_ptr<LoudnessMeter> fLoudness;                 // made by Initialize with the graph
  static constexpr uint32_t kLoudnessDrainMs = 2000;
  void ReportLoudness();
  struct DeferredFinish {
    int64_t token = 0;
    double seconds = 0;
    ContinuityRecord record;
  };
  // The continuity record of the current file, filled as it is written (under fCS).
  ContinuityRecord fContinuity;
  TDateTime fCurrentRowStart = 0;        // the start time of the current file's row
  uint64_t fContinuityEncoderDrops = 0;  // the current encoder's dropped bytes already recorded
  uint64_t fContinuityInputDrops = 0;    // the input's dropped bytes already recorded
  // The input's dry spells and backlog drops already recorded, and the input they were read
  // from (a re-attached input counts from zero).
  uint32_t fContinuityDryChannel = 0;
  uint64_t fContinuityDrySilent = 0;
  uint64_t fContinuitySkipped = 0;
  DeferredFinish fDeferredFinish;
  std::string fErrorMessage;
  std::atomic<int64_t> fStreamPosition{0};
  std::unique_ptr<TSimpleThread> fPullThread;
  std::unique_ptr<TSimpleThread> fStreamingThread;
  // Outgoing streaming: the encoder handle is written by the streaming thread only; status,
  // message, online tick and the title-file state are guarded by fCS.
  std::atomic<HENCODE> fStreamingEncoder{0};
  std::atomic<uint32_t> fStreamingRetryDelay{0};
  TStreamingStatus fStreamingStatus = ssDisabled;
  std::string fStreamingMessage;
  int64_t fStreamingActiveSince = -1;
  std::string fStreamingCurrentTitle;
  // Modification time of the title file when it was last read (file clock ticks; 0 = not yet).
  int64_t fStreamingCurrentTitleFileAge = 0;
  // A new title read from a file written lately, waiting for a later poll to read it alike.
  struct TitleFileCandidate {
    bool seen = false;
    std::string text;
    int64_t fileAge = 0;  // the file's modification time then
    uint64_t since = 0;   // TickCount64 of the first read
  };
  TitleFileCandidate fTitleFileCandidate;
  // Stream input: the thread exists while a stream source records; the channel is written by
  // it; the ended flag by the library's callbacks; the status text under StreamStatusLock().
  std::unique_ptr<TSimpleThread> fStreamThread;
  std::shared_ptr<StreamRun> fStreamRun;                              // the current run, under fCS
  std::vector<std::unique_ptr<TSimpleThread>> fRetiredStreamThreads;  // under fCS
  std::atomic<HSTREAM> fStreamChannel{0};
  std::string fStreamStatus;
  int32_t fSilenceThreshold = -30;
  std::atomic<float> fSilenceThresholdLinear{0.0f};
  std::atomic<uint64_t> fLastOverSilenceTickCount{0};
  std::atomic<uint64_t> fLastMetadataTickCount{0};
  std::atomic<uint64_t> fShownTextVersion{0};  // see ShownTextVersion; 0 never stands for texts
  bool fSilenceDetected = false;
  CueSheetFile fCueSheetFile;  // of the current recording, under fCS
  bool fLoudnessAlarmRaised = false;
  bool fTruePeakAlarmRaised = false;
  // The loudness meter's alarm band from the settings.
  void ApplyLoudnessBand();
  std::optional<int32_t> fWarnedTimeSlotLength;  // the out-of-range length last logged
  std::string fRefusedNaming;                    // the naming settings last refused and logged
  // What has been logged about the current encoder (reset with every new file).
  struct EncoderReport {
    int outputError = 0;
    uint64_t droppedBlocks = 0;
    uint64_t dropTick = 0;
    bool died = false;
  };
  static constexpr uint64_t kEncoderReportInterval = 10000;  // ms between dropped-audio lines
  static constexpr uint64_t kEncoderRestartDelay = 10000;    // ms, first restart after an end
  static constexpr int kEncoderMaxBackoffSteps = 7;          // up to 640 s between restarts
  static constexpr uint64_t kEncoderHealthyRun = 60000;      // ms that end a row of deaths
  EncoderReport fEncoderReport;
  int fEncoderDeathsInARow = 0;

  HDSP fWinampPluginHandle = 0;
  HDSP fWinampPluginDSP = 0;
  bool fWinampRestarted = false;  // a fresh instance replaced one that produced invalid samples
  bool fWinampGivenUp = false;    // the fresh one failed too: bypassed until the next reload

  // ---- faults the main timer watches for (TSlotInfoWatch.cpp; main thread, under fCS) ----
  // Runs first in CheckRotation: reports a lost input device and re-attaches it, retries a
  // file that could not start, replaces a current file that was deleted from disk. True when
  // it ran CycleEncoder.
  bool WatchFaults();
  // A file start failed for cause: the slot's error; logged once per cause; retried with the
  // encoder back-off (kEncoderRestartDelay, doubled per failure in a row).
  void NoteFileStartFailure(const std::string& cause);
  // A file started (or none is wanted): the failure episode ends.
  void ClearFileStartFailure();
  // The current file's path is gone (or now names another file): true once it has been seen.
  bool CurrentFileDeleted();
  struct FileStartFailure {
    bool active = false;
    std::string cause;  // the cause last logged
    uint64_t tick = 0;  // when the last attempt failed
    int inARow = 0;
  };
  FileStartFailure fFileStartFailure;
  struct FileIdentity {
    bool seen = false;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  FileIdentity fCurrentFileIdentity;  // of fCurrentFilename, once it exists on disk
  // The input device stopped delivering (or could not be opened although listed): reported
  // once, then re-attached quietly every kInputRetryInterval until it works.
  bool WatchInput();
  bool TryReattachInput();
  struct InputLoss {
    bool active = false;
    uint64_t lastTry = 0;
    std::string device;        // display name
    TDateTime sinceLocal = 0;  // when it was lost (0: not known), for the file's record
  };
  InputLoss fInputLoss;
  // The lost input's silence so far, as a gap of the current file's record (under fCS).
  void RecordInputLossGap();
  // Puts the input's new dry spells and backlog drops in the current file's record (under fCS;
  // rate: the slot's frames per second).
  void RecordDryInput(double rate);
  static constexpr uint64_t kInputRetryInterval = 1000;  // ms
  // Input overflows, underruns and encoder-queue drops: read on every check, logged once per
  // episode; the current file's summary is logged when it closes (ReportDroppedAudioOfFile).
  void WatchDroppedAudio();
  void ReportDroppedAudioOfFile();
  DroppedAudioReport fDroppedAudio;

 public:
  // What the current file has lost so far (input overflow bytes, input underruns, encoder
  // blocks), for a continuity report. Main thread.
  DroppedAudioReport::Readings DroppedAudioInCurrentFile() const;
  // What the slot has lost since it was made (same kinds); any thread (under fCS).
  DroppedAudioReport::Readings DroppedAudioTotal() const;
  // Files started and input-stream connections made since the slot was made; any thread.
  uint64_t FilesStarted() const { return fFilesStarted.load(std::memory_order_relaxed); }
  uint64_t StreamConnects() const { return fStreamConnects.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> fFilesStarted{0};
  std::atomic<uint64_t> fStreamConnects{0};
  // Pull thread state: set up before the thread starts, then used only by it.
  std::vector<char> fPullBuffer;
  uint64_t fPullStartTick = 0;
  audio::engine::MixerPull fPull;  // the mixer behind fMixer, kept for the pull thread
};

// The pause before the next outgoing-stream connection after failuresInARow failures in a row:
// 0 for none, then 1 s, doubled per failure, at most 60 s.
uint32_t StreamingRetryDelayMs(int failuresInARow);

// 10^(dBFS / 20) above -200 dBFS, otherwise 0 (never silent).
float SilenceThresholdToLinear(int32_t dBFS);

}  // namespace velloran::slots
