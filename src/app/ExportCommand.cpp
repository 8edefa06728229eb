/*
 * Runs the command-line export: the four values after "-export" give the slot, the range and the
 * target file, whose ending picks MP3 or WAV. The slot is opened, an exporter is built over its
 * database and folder, and its output is streamed into a newly created file. Any exception becomes
 * a one-line message on err and status 1. Once the file exists, a failed write or close removes
 * it. On success, gaps and recordings that ended early are listed on out.
 */
#include "app/ExportCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/CommandLineSlot.h"
#include "core/Error.h"
#include "slots/RangeExport.h"

namespace velloran::app {
namespace {

// The size check keeps the offset from wrapping below zero: "a.mp3" ends in ".mp3", "mp3" does
// not, and "a.MP3" does not either, so it exports as WAV.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Writes the export into the open descriptor; raises velloran::Error.
void WriteAll(int fd, slots::TRangeExport& exporter) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const size_t got = exporter.Read(buffer.data(), buffer.size());
    // A read of zero bytes is taken as the end of the export.
    if (got == 0) {
      return;
    }
    size_t done = 0;
    while (done < got) {
      // write may take fewer bytes than asked. done advances by what was taken until the whole
      // chunk is out, and EINTR retries the same slice.
      const ssize_t written = ::write(fd, buffer.data() + done, got - done);
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw Error(std::strerror(errno));
      }
      done += static_cast<size_t>(written);
    }
  }
}

}  // namespace

int RunExportCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const std::vector<std::string> values = CommandValues(args, "-export", 4);
  if (values.size() < 4) {
    std::fputs("Usage: velloran [-rootfolder DIR] -export SLOT START END FILE\n", err);
    return 1;
  }
  const std::string& slotText = values[0];
  const std::string& file = values[3];
  try {
    const slots::TExportRange range = slots::ParseExportRange(values[1], values[2]);
    const slots::TExportFormat format =
        EndsWith(file, ".mp3") ? slots::TExportFormat::efMp3 : slots::TExportFormat::efWav;
    const TCommandLineSlot slot = OpenCommandLineSlot(args, slotText);
    slots::TRangeExport exporter(*slot.database, slot.settings.fFolder, range, format);
    // O_EXCL makes the open fail when FILE already exists, so the unlink below can only ever
    // remove a file this call created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      throw Error("Cannot create " + file + ": " + std::strerror(errno));
    }
    try {
      try {
        WriteAll(fd, exporter);
      } catch (...) {
        ::close(fd);
        throw;
      }
      // A failed close counts as a failed write, so the file is removed.
      if (::close(fd) != 0) {
        throw Error(std::strerror(errno));
      }
    } catch (const std::exception& e) {
      ::unlink(file.c_str());
      throw Error("Cannot write " + file + ": " + e.what());
    }
    if (!exporter.Gaps().empty()) {
      std::fprintf(out, "Silence where no recording was: %s\n",
                   slots::FormatExportGaps(exporter.Gaps()).c_str());
    }
    for (const std::string& name : exporter.ShortFiles()) {
      std::fprintf(out, "Recording %s ended early; silence for the rest of it\n", name.c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(err, "Export failed: %s\n", e.what());
    return 1;
  }
}

}  // namespace velloran::app
