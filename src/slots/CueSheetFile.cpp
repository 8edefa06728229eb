/*
 * Keeps one recording's cue sheet on disk, one title at a time. AddTitle cleans a title and holds
 * it as the single pending entry. Flush or Close hand it to WritePending once the spacing allows,
 * which numbers it, formats it and passes it to Save. Save creates the file on the first entry and
 * appends after that.
 */
#include "slots/CueSheetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "slots/CueSheet.h"

namespace velloran::slots {

namespace {

// Writes all of text to fd; false on any failure.
bool WriteAll(int fd, const std::string& text) {
  // Loops because write may take only part of the text; a zero or negative result counts as
  // failure.
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) {
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

std::string CleanTitle(const std::string& title) {
  // When the title was longer, trailing continuation bytes and the lead byte before them are
  // dropped: a 3-byte character whose first two bytes made the 255-byte cut leaves 253 bytes.
  std::string text = title.substr(0, CueSheetFile::kMaxTitleBytes);
  if (title.size() > CueSheetFile::kMaxTitleBytes) {
    // Not half a UTF-8 character at the cut.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
      text.pop_back();
    }
    if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) {
      text.pop_back();
    }
  }
  for (char& c : text) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 stays whole; only ASCII controls and DEL become
    // blanks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      c = ' ';
    }
  }
  return text;
}

}  // namespace

// Starting from a default object resets every flag and count, so a title still pending from an
// earlier sheet is dropped unwritten.
void CueSheetFile::Start(const std::string& cuePath, const std::string& fileLine) {
  *this = CueSheetFile();
  path_ = cuePath;
  fileLine_ = fileLine;
}

std::optional<std::string> CueSheetFile::Close(uint64_t now) {
  std::optional<std::string> message;
  if (pending_) {
    message = WritePending(now);
  }
  *this = CueSheetFile();
  return message;
}

std::optional<std::string> CueSheetFile::AddTitle(const std::string& title, int64_t ms,
                                                  uint64_t now) {
  if (!Active()) {
    return std::nullopt;
  }
  // A newer title replaces one still waiting, which is how fast changes coalesce.
  pending_ = Pending{CleanTitle(title), ms};
  return Flush(now);
}

std::optional<std::string> CueSheetFile::Flush(uint64_t now) {
  // Example: after a write at tick 5000, a title at 5400 stays pending and a Flush at 6000 writes
  // it.
  if (!pending_ || (lastWrite_ && now - *lastWrite_ < kMinSpacingMs)) {
    return std::nullopt;
  }
  return WritePending(now);
}

std::optional<std::string> CueSheetFile::WritePending(uint64_t now) {
  // The title is taken before any check, so one past the cap or one whose save fails is never
  // retried.
  const Pending pending = *pending_;
  pending_.reset();
  std::optional<std::string> message;
  if (entries_ >= kMaxEntries) {
    if (!capLogged_) {
      capLogged_ = true;
      message = "Cue sheet " + path_ + ": more than " + std::to_string(kMaxEntries) +
                " titles; later ones are not written";
    }
    return message;
  }
  // entries_ grows only after a successful save, so a failed entry's track number goes to the next
  // title.
  const int track = entries_ + 1;
  std::string entry;
  if (track <= kMaxTracks) {
    entry = CueTrackLine(track) + "\r\n" + CueTitleLine(pending.title) + "\r\n" +
            CueIndexLine(pending.ms) + "\r\n";
  } else {
    // CUE numbers tracks 01 to 99: later titles stay in the sheet as comments.
    std::string index = CueIndexLine(pending.ms);
    // Leading blanks are stripped so the REM line holds title and index on one line, as in REM
    // TRACK 100 TITLE ... INDEX 01 ...
    index.erase(0, index.find_first_not_of(' '));
    std::string title = CueTitleLine(pending.title);
    title.erase(0, title.find_first_not_of(' '));
    entry = "  REM TRACK " + std::to_string(track) + " " + title + " " + index + "\r\n";
    if (!remLogged_) {
      remLogged_ = true;
      message = "Cue sheet " + path_ + ": more than " + std::to_string(kMaxTracks) +
                " titles; the later ones are written as REM lines";
    }
  }
  if (!Save(entry)) {
    if (!failureLogged_) {
      failureLogged_ = true;
      return "Unable to write to " + path_;
    }
    return std::nullopt;
  }
  ++entries_;
  lastWrite_ = now;
  return message;
}

bool CueSheetFile::Save(const std::string& entry) {
  if (!saved_) {
    // The first save: the whole sheet into a temporary file, renamed into place.
    const std::string temporary = path_ + ".tmp";
    // On any failure the temporary file is removed and saved_ stays false, so the next entry tries
    // the whole file again.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      return false;
    }
    const bool written = WriteAll(fd, fileLine_ + "\r\n" + entry);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path_.c_str()) != 0) {
      ::unlink(temporary.c_str());
      return false;
    }
    saved_ = true;
    return true;
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat before {};
  // The size before writing is what a partly failed append is cut back to.
  const bool sized = ::fstat(fd, &before) == 0;
  const bool written = WriteAll(fd, entry);
  if (!written && sized && ::ftruncate(fd, before.st_size) != 0) {
    // No half entry if it can be helped; the sheet stays readable either way.
  }
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

}  // namespace velloran::slots
