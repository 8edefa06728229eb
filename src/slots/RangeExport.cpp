#include "slots/RangeExport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/decode/RecordingDecoder.h"
#include "audio/encode/Mp3FrameEncoder.h"
#include "core/DateTime.h"
#include "core/Error.h"
#include "core/Paths.h"
#include "slots/RecordingNames.h"

namespace velloran::slots {
namespace {

constexpr int64_t kDayMillis = 86400LL * 1000;
// Recordings are looked for this far before the range's start: a file that began earlier and
// still runs into the range (hourly or daily files, or longer ones without rotation).
constexpr int64_t kLookBackMillis = 7 * kDayMillis;
// A recording that starts within this of where the previous one ended continues it.
constexpr int64_t kJoinMillis = 1000;
constexpr size_t kChunkFrames = 8192;
constexpr uint32_t kMp3Kbps = 192;

// The UTC offset in force at an instant, in milliseconds.
int64_t OffsetAt(int64_t utcMillis) {
  return DateTimeToUnixMillis(UnixMillisToLocal(utcMillis)) - utcMillis;
}

// The instants a local clock reading stands for, earliest first: none in the hour skipped in
// spring, two in the hour repeated in autumn. "naive" is the reading counted as if it were UTC.
std::vector<int64_t> LocalInstants(int64_t naive) {
  std::vector<int64_t> instants;
  // The offsets of the day before and the day after cover both sides of any change.
  for (const int64_t probe : {naive - kDayMillis, naive + kDayMillis}) {
    const int64_t utc = naive - OffsetAt(probe);
    if (utc + OffsetAt(utc) == naive &&
        std::find(instants.begin(), instants.end(), utc) == instants.end()) {
      instants.push_back(utc);
    }
  }
  std::sort(instants.begin(), instants.end());
  return instants;
}

// One date-time text of a range; isEnd picks the later of two instants of a repeated hour.
int64_t ParseInstant(const std::string& text, bool isEnd) {
  const std::string what = isEnd ? "end" : "start";
  const auto bad = [&] {
    return Error("Invalid " + what + " \"" + text + "\" (expected yyyy-mm-ddThh:nn:ss)");
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) {
    throw bad();
  }
  size_t at = 10;
  int millis = 0;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    used = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &h, &mi, &used) != 2 || used != 5) {
      throw bad();
    }
    at += 6;
    if (at < text.size() && text[at] == ':') {
      used = 0;
      if (std::sscanf(text.c_str() + at + 1, "%2d%n", &s, &used) != 1 || used != 2) {
        throw bad();
      }
      at += 3;
      if (at < text.size() && text[at] == '.') {
        size_t digits = 0;
        double fraction = 0, scale = 0.1;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
          fraction += (text[at] - '0') * scale;
          scale /= 10;
        }
        if (digits == 0) {
          throw bad();
        }
        millis = static_cast<int>(fraction * 1000);
      }
    }
  }
  TDateTime value = 0;
  if (!TryEncodeDateTime(y, mo, d, h, mi, s, millis, value)) {
    throw bad();
  }
  const int64_t naive = DateTimeToUnixMillis(value);
  if (at == text.size()) {
    const std::vector<int64_t> instants = LocalInstants(naive);
    if (instants.empty()) {
      return naive - OffsetAt(naive - kDayMillis);  // skipped in spring: the offset before
    }
    return isEnd ? instants.back() : instants.front();
  }
  if (text.compare(at, std::string::npos, "Z") == 0) {
    return naive;
  }
  int oh = 0, om = 0;
  used = 0;
  // A "+" that came through a query string unescaped reads as a blank.
  const char sign = text[at] == ' ' ? '+' : text[at];
  if ((sign != '+' && sign != '-') ||
      std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &oh, &om, &used) != 2 ||
      at + 1 + static_cast<size_t>(used) != text.size() || used != 5 || oh > 23 || om > 59) {
    throw bad();
  }
  const int64_t offset = (oh * 60LL + om) * 60000 * (sign == '-' ? -1 : 1);
  return naive - offset;
}

std::string LocalStamp(int64_t utcMillis, const char* format) {
  return FormatDateTime(format, UnixMillisToLocal(utcMillis));
}

void PutLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// A canonical PCM header for dataBytes of samples; RF64 (with its ds64 chunk) when the sizes
// do not fit in 32 bits.
std::string WavHeader(uint32_t rate, uint16_t channels, uint64_t dataBytes) {
  const bool rf64 = dataBytes + 36 > 0xFFFFFFFFull;
  std::string h;
  h += rf64 ? "RF64" : "RIFF";
  PutLE(h, rf64 ? 0xFFFFFFFFull : 36 + dataBytes, 4);
  h += "WAVE";
  if (rf64) {
    h += "ds64";
    PutLE(h, 28, 4);
    PutLE(h, 72 + dataBytes, 8);  // RIFF size: everything after the first eight bytes
    PutLE(h, dataBytes, 8);
    PutLE(h, dataBytes / (2u * channels), 8);
    PutLE(h, 0, 4);
  }
  h += "fmt ";
  PutLE(h, 16, 4);
  PutLE(h, 1, 2);  // PCM
  PutLE(h, channels, 2);
  PutLE(h, rate, 4);
  PutLE(h, static_cast<uint64_t>(rate) * channels * 2, 4);
  PutLE(h, channels * 2u, 2);
  PutLE(h, 16, 2);
  h += "data";
  PutLE(h, rf64 ? 0xFFFFFFFFull : dataBytes, 4);
  return h;
}

}  // namespace

TExportRange ParseExportRange(const std::string& start, const std::string& end) {
  TExportRange range;
  range.startMillis = ParseInstant(start, false);
  range.endMillis = ParseInstant(end, true);
  if (range.endMillis <= range.startMillis) {
    throw Error("The end must lie after the start");
  }
  if (range.endMillis - range.startMillis > kMaxExportMillis) {
    throw Error("The range is longer than 24 hours");
  }
  return range;
}

std::optional<TExportFormat> ParseExportFormat(const std::string& text) {
  if (text.empty() || text == "wav") {
    return TExportFormat::efWav;
  }
  if (text == "mp3") {
    return TExportFormat::efMp3;
  }
  return std::nullopt;
}

std::string ExportFileName(const std::string& slotName, const TExportRange& range,
                           TExportFormat format) {
  std::string name = slotName.empty() ? "Slot" : slotName;
  for (char& c : name) {
    if (std::strchr("/\\:*?\"<>|", c) != nullptr || static_cast<unsigned char>(c) < 0x20) {
      c = '_';
    }
  }
  return name + "_" + LocalStamp(range.startMillis, "yyyy-mm-dd_hh-nn-ss") + "_" +
         LocalStamp(range.endMillis, "yyyy-mm-dd_hh-nn-ss") +
         (format == TExportFormat::efMp3 ? ".mp3" : ".wav");
}

std::string FormatExportGaps(const std::vector<TExportGap>& gaps) {
  const auto stamp = [](int64_t utc) {
    const int64_t offset = OffsetAt(utc) / 60000;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(std::llabs(offset) / 60),
                  static_cast<int>(std::llabs(offset) % 60));
    return LocalStamp(utc, "yyyy-mm-ddThh:nn:ss.zzz") + zone;
  };
  std::string text;
  for (const TExportGap& gap : gaps) {
    if (!text.empty()) {
      text += ", ";
    }
    text += stamp(gap.startMillis) + "/" + stamp(gap.endMillis);
  }
  return text;
}

TRangeExport::TRangeExport(ISQLConnection& connection, const std::string& slotFolder,
                           TExportRange range, TExportFormat format)
    : format_(format) {
  struct Row {
    int64_t start = 0;  // UTC millis
    double duration = -1;
    std::string name;
  };
  std::vector<Row> rows;
  {
    // Start times are stored as local clock readings: the select takes a day more on both
    // sides so that no offset of the time zone can leave a row out.
    const auto select = connection.PrepareStatement(
        "SELECT id, starttime, duration, filename FROM recordings "
        "WHERE starttime >= :start AND starttime < :end ORDER BY id");
    select->SetTimestampByName(
        "start", UnixMillisToDateTime(range.startMillis - kLookBackMillis - kDayMillis));
    select->SetTimestampByName("end", UnixMillisToDateTime(range.endMillis + kDayMillis));
    const auto result = select->ExecuteQueryPrepared();
    int64_t previous = INT64_MIN;
    for (bool more = result->First(); more; more = result->Next()) {
      Row row;
      try {
        const std::vector<int64_t> instants =
            LocalInstants(DateTimeToUnixMillis(result->GetTimestamp(2)));
        if (instants.empty()) {
          continue;
        }
        // Rows come in recording order: the first instant after the previous row's start.
        row.start = instants.back();
        for (const int64_t instant : instants) {
          if (instant > previous) {
            row.start = instant;
            break;
          }
        }
      } catch (const Error&) {
        continue;  // an unreadable start time
      }
      previous = row.start;
      if (!result->IsNull(3)) {
        row.duration = result->GetFloat(3);
      }
      row.name = result->GetString(4);
      rows.push_back(row);
    }
  }
  // The rows that may reach into the range: started before its end, and either still running
  // by their stored length or followed by no row that starts before the range.
  std::vector<Row> touching;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.start >= range.endMillis) {
      continue;
    }
    const int64_t nextStart = i + 1 < rows.size() ? rows[i + 1].start : INT64_MAX;
    const bool reaches =
        row.duration >= 0 ? row.start + static_cast<int64_t>(row.duration * 1000) + kJoinMillis >=
                                range.startMillis
                          : nextStart > range.startMillis;
    if (reaches) {
      touching.push_back(row);
    }
  }
  // Open the files; the first readable one sets the export's format.
  struct Placed {
    int file = -1;
    int64_t start = 0;
    int64_t frames = 0;
  };
  std::vector<Placed> placed;
  bool formatKnown = false;
  for (const Row& row : touching) {
    const auto normal = NormalRecordingName(row.name);
    if (!normal) {
      continue;  // a name that would leave the slot folder is never read
    }
    const std::string path = IncludeTrailingPathDelimiter(slotFolder) + *normal;
    try {
      auto probe = std::make_unique<audio::RecordingDecoder>(path);
      if (!formatKnown) {
        rate_ = probe->FileRate();
        channels_ = std::min<uint16_t>(probe->FileChannels(), 2);
        formatKnown = true;
      }
      std::unique_ptr<audio::RecordingDecoder> decoder;
      if (probe->FileRate() == rate_ && probe->FileChannels() == channels_) {
        decoder = std::move(probe);
      } else {
        decoder = std::make_unique<audio::RecordingDecoder>(path, rate_, channels_);
      }
      int64_t frames = decoder->Frames();
      if (frames < 0) {
        frames = row.duration >= 0 ? std::llround(row.duration * rate_) : 0;
      }
      files_.push_back({row.name, std::move(decoder)});
      placed.push_back({static_cast<int>(files_.size()) - 1, row.start, frames});
    } catch (const Error&) {
      // An unreadable file (missing, damaged) is a gap like any stretch without a recording.
    }
  }
  frames_ = std::llround(static_cast<double>(range.endMillis - range.startMillis) * rate_ / 1000.0);
  // Lay the recordings out on the export's frames.
  const auto toFrames = [this, &range](int64_t utc) {
    return static_cast<int64_t>(
        std::floor(static_cast<double>(utc - range.startMillis) * rate_ / 1000.0 + 0.5));
  };
  const auto toMillis = [this, &range](int64_t frame) {
    return range.startMillis + static_cast<int64_t>(std::llround(frame * 1000.0 / rate_));
  };
  int64_t cursor = 0;
  bool havePrevious = false;
  int64_t previousEnd = 0;  // export frame after the previous recording
  const auto addSilence = [&](int64_t until) {
    if (until > cursor) {
      segments_.push_back({-1, cursor, until - cursor, 0});
      gaps_.push_back({toMillis(cursor), toMillis(until)});
      cursor = until;
    }
  };
  for (const Placed& p : placed) {
    int64_t at = toFrames(p.start);
    if (havePrevious && std::llabs(p.start - toMillis(previousEnd)) <= kJoinMillis) {
      at = previousEnd;
    }
    havePrevious = true;
    previousEnd = at + p.frames;
    const int64_t from = std::max<int64_t>({at, cursor, 0});
    const int64_t to = std::min<int64_t>(at + p.frames, frames_);
    if (to <= from) {
      continue;
    }
    if (at < cursor) {
      // Overlapping the one before: the later recording wins from its own start.
      while (!segments_.empty() && segments_.back().outStart >= at) {
        cursor = segments_.back().outStart;
        segments_.pop_back();
      }
      if (!segments_.empty() && segments_.back().outStart + segments_.back().count > at) {
        segments_.back().count = std::max<int64_t>(at, 0) - segments_.back().outStart;
        cursor = std::max<int64_t>(at, 0);
      }
    }
    const int64_t begin = std::max<int64_t>({at, cursor, 0});
    addSilence(begin);
    segments_.push_back({p.file, begin, to - begin, begin - at});
    cursor = to;
  }
  addSilence(frames_);
  // Gaps that silence segments dropped by an overlap no longer stand for.
  gaps_.clear();
  for (const Segment& segment : segments_) {
    if (segment.recording < 0) {
      gaps_.push_back({toMillis(segment.outStart), toMillis(segment.outStart + segment.count)});
    }
  }
  if (format_ == TExportFormat::efMp3) {
    mp3_ = std::make_unique<audio::Mp3FrameEncoder>(rate_, channels_, kMp3Kbps, frames_);
  }
}

TRangeExport::~TRangeExport() = default;

int64_t TRangeExport::Size() const {
  if (format_ == TExportFormat::efMp3) {
    return -1;
  }
  const uint64_t data = static_cast<uint64_t>(frames_) * channels_ * 2;
  return static_cast<int64_t>(WavHeader(rate_, channels_, data).size() + data);
}

void TRangeExport::Produce() {
  if (!headerDone_) {
    headerDone_ = true;
    if (format_ == TExportFormat::efWav) {
      pending_ += WavHeader(rate_, channels_, static_cast<uint64_t>(frames_) * channels_ * 2);
      return;
    }
  }
  while (segment_ < segments_.size() && segmentDone_ >= segments_[segment_].count) {
    if (segments_[segment_].recording >= 0) {
      files_[static_cast<size_t>(segments_[segment_].recording)].decoder.reset();
    }
    ++segment_;
    segmentDone_ = 0;
  }
  if (segment_ >= segments_.size()) {
    if (mp3_) {
      mp3_->Finish(pending_);
    }
    finished_ = true;
    return;
  }
  const Segment& segment = segments_[segment_];
  const size_t want = static_cast<size_t>(
      std::min<int64_t>(segment.count - segmentDone_, static_cast<int64_t>(kChunkFrames)));
  chunk_.assign(want * channels_, 0);
  if (segment.recording >= 0) {
    File& file = files_[static_cast<size_t>(segment.recording)];
    if (file.decoder) {
      if (segmentDone_ == 0) {
        file.decoder->Seek(segment.fileStart);
      }
      const size_t got = file.decoder->Read(chunk_.data(), want);
      if (got < want) {
        // The file ended before its place in the range did: silence for the rest of it.
        shortFiles_.push_back(file.name);
        file.decoder.reset();
      }
    }
  }
  segmentDone_ += static_cast<int64_t>(want);
  if (mp3_) {
    mp3_->Encode(chunk_.data(), want, pending_);
  } else {
    pending_.append(reinterpret_cast<const char*>(chunk_.data()), want * channels_ * 2);
  }
}

size_t TRangeExport::Read(char* buffer, size_t max) {
  size_t done = 0;
  while (done < max) {
    if (pendingAt_ >= pending_.size()) {
      pending_.clear();
      pendingAt_ = 0;
      if (finished_) {
        break;
      }
      Produce();
      continue;
    }
    const size_t take = std::min(max - done, pending_.size() - pendingAt_);
    std::memcpy(buffer + done, pending_.data() + pendingAt_, take);
    pendingAt_ += take;
    done += take;
  }
  return done;
}

}  // namespace velloran::slots
