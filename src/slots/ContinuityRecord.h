#pragma once
// The continuity record of one recorded file: when its first sample was captured, how many
// frames it holds at which rate, the audio missing inside it (each gap with its time, length
// and kind) and how it ended. It lets the recorder show that a file is complete and where it
// begins, beyond what the recordings table holds.
//
// Stored in the side table "continuity" of the slot's database, one row per file keyed by the
// recordings row's id. The recordings table is unchanged: a program that does not know the side
// table reads the database as before, and a file without a record (recorded before the table
// existed, or whose record could not be written) is simply one the recorder cannot vouch for.
//
// Thread contract: plain values and functions on the caller's connection; any thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "slots/sql/SimpleSQLInterface.h"

namespace velloran::slots {

// How a file ended (the stored words).
inline constexpr const char* kEndBoundary = "boundary";             // the next file took over
inline constexpr const char* kEndStop = "stop";                     // recording stopped
inline constexpr const char* kEndCrashRepaired = "crash-repaired";  // found open at a restart
inline constexpr const char* kEndEncoderLost = "encoder lost";      // the encoder ended by itself

// Kinds of gap inside a file (the stored words).
inline constexpr const char* kGapEncoderQueue = "encoder queue";  // blocks the encoder dropped
inline constexpr const char* kGapDevice = "device";               // the input delivered nothing
// The input ran dry: the file holds silence in the audio's place (and the audio after it later).
inline constexpr const char* kGapInputRanDry = "input ran dry";
// Audio the input had in hand dropped to bring back its latency after a backlog.
inline constexpr const char* kGapBacklogDropped = "backlog dropped";

struct ContinuityGap {
  TDateTime at = 0;    // local time of the gap's start
  double seconds = 0;  // its length
  std::string kind;
};

struct ContinuityRecord {
  bool known = false;         // false: nothing recorded for the file
  TDateTime firstSample = 0;  // local capture time of the first sample (0: unknown)
  // Local capture time of the frame after the last one (0: unknown). It differs from the first
  // sample plus the file's length where the input's latency changed inside the file (silence
  // put in while it ran dry, audio dropped, a backlog played off): the file covers the time
  // from firstSample to endSample, whatever it holds.
  TDateTime endSample = 0;
  int64_t frames = 0;
  int32_t sampleRate = 0;
  std::vector<ContinuityGap> gaps;
  std::string ending;
};

// Creates the side table if it is missing, and adds the columns a table of an earlier version
// lacks.
void CreateContinuityTable(ISQLConnection& connection);
// Writes (replaces) the record of the recordings row id.
void WriteContinuityRecord(ISQLConnection& connection, int64_t id, const ContinuityRecord& record);
// The records of the given ids (those without a record are left out).
std::map<int64_t, ContinuityRecord> ReadContinuityRecords(ISQLConnection& connection,
                                                          const std::vector<int64_t>& ids);

// The stored text of the gaps: "kind|start|seconds" per gap, separated by ";", start written as
// the table's time text; and back (unreadable entries are skipped).
std::string GapsText(const std::vector<ContinuityGap>& gaps);
std::vector<ContinuityGap> ParseGapsText(const std::string& text);

}  // namespace velloran::slots
