#pragma once
// The cue sheet of the recording being written ("<file>.cue"): its FILE line and then a track per
// incoming stream title. Each title is appended on its own (the sheet is never held in memory
// nor rewritten), so a sheet grows by a few lines per title and a failed save leaves what was
// saved before intact: the first save writes a temporary file and renames it into place, later
// ones append and cut a partly written entry off again.
//
// The sheet stays a valid CUE file: titles are cut to kMaxTitleBytes (at a whole UTF-8
// character), a `"` in a title becomes `'` (CUE has no escape), control characters become
// blanks, and tracks past CUE's 99 are kept as REM lines. At most kMaxEntries titles are kept
// per file, and titles that change faster than once every kMinSpacingMs are coalesced: the
// latest one is written once the spacing has passed (Flush, called about once a second).
//
// Thread contract: not thread-safe; the slot calls it under its lock.
#include <cstdint>
#include <optional>
#include <string>

namespace velloran::slots {

class CueSheetFile {
 public:
  static constexpr size_t kMaxTitleBytes = 255;
  static constexpr int kMaxTracks = 99;
  static constexpr int kMaxEntries = 1000;
  static constexpr uint64_t kMinSpacingMs = 1000;

  // A new recording: the cue file's path and the recording's FILE line (CueFileLine). Nothing
  // is written until the first title.
  void Start(const std::string& cuePath, const std::string& fileLine);
  // The recording ended: a coalesced title still waiting is written, then the sheet is let go.
  // Returns a line to log, if any (as AddTitle).
  std::optional<std::string> Close(uint64_t now);
  bool Active() const { return !path_.empty(); }
  int Tracks() const { return entries_; }

  // A title at ms into the recording, arriving at tick now (milliseconds). Returns a line to log:
  // the first failed save of this sheet, the first title kept as a REM line, or the first one
  // dropped at the cap; nothing otherwise.
  std::optional<std::string> AddTitle(const std::string& title, int64_t ms, uint64_t now);
  // Writes a coalesced title once its spacing has passed.
  std::optional<std::string> Flush(uint64_t now);

 private:
  struct Pending {
    std::string title;
    int64_t ms = 0;
  };
  std::optional<std::string> WritePending(uint64_t now);
  bool Save(const std::string& entry);

  std::string path_;
  std::string fileLine_;
  bool saved_ = false;  // the file exists with the FILE line
  int entries_ = 0;
  std::optional<uint64_t> lastWrite_;
  std::optional<Pending> pending_;
  bool failureLogged_ = false;
  bool remLogged_ = false;
  bool capLogged_ = false;
};

}  // namespace velloran::slots
