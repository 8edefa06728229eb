#include "slots/RecordingPeaks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "audio/decode/RecordingDecoder.h"
#include "core/Error.h"

namespace velloran::slots {
namespace {

constexpr uint32_t kBlocksPerSecond = 10;

void PutLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// Modification time in nanoseconds; -1 when the file is missing.
int64_t ModifiedAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return -1;
  }
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes to a temporary name and renames it into place; a failure only loses the cache.
void WriteCache(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::remove(temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
  }
}

}  // namespace

std::string PeaksPathFor(const std::string& recordingPath) {
  return recordingPath + kPeaksExtension;
}

TPeaksBuilder::TPeaksBuilder(uint32_t sampleRate, uint16_t channels)
    : rate_(sampleRate),
      channels_(std::max<uint16_t>(channels, 1)),
      kept_(std::min<uint16_t>(channels_, 2)),
      block_(std::max<uint32_t>(sampleRate / kBlocksPerSecond, 1)) {}

void TPeaksBuilder::EndBlock() {
  for (uint16_t c = 0; c < kept_; ++c) {
    PutLE(body_, static_cast<uint16_t>(low_[c]), 2);
    PutLE(body_, static_cast<uint16_t>(high_[c]), 2);
  }
  inBlock_ = 0;
}

void TPeaksBuilder::Add(const int16_t* frames, size_t count) {
  // Taken a block's run at a time, each kept channel in one plain loop over its samples (which
  // the compiler turns into vector minimum and maximum), not sample by sample with a test for
  // the block's start in between: the peaks of an hour cost less than decoding it.
  size_t f = 0;
  while (f < count) {
    const size_t run = std::min<size_t>(count - f, block_ - inBlock_);
    const int16_t* at = frames + f * channels_;
    for (uint16_t c = 0; c < kept_; ++c) {
      int16_t low = inBlock_ == 0 ? at[c] : low_[c];
      int16_t high = inBlock_ == 0 ? at[c] : high_[c];
      if (channels_ == 2) {
        for (size_t i = 0; i < run; ++i) {
          const int16_t v = at[2 * i + c];
          low = std::min(low, v);
          high = std::max(high, v);
        }
      } else {
        for (size_t i = 0; i < run; ++i) {
          const int16_t v = at[i * channels_ + c];
          low = std::min(low, v);
          high = std::max(high, v);
        }
      }
      low_[c] = low;
      high_[c] = high;
    }
    inBlock_ += static_cast<uint32_t>(run);
    f += run;
    if (inBlock_ == block_) {
      EndBlock();
    }
  }
  frames_ += count;
}

std::string TPeaksBuilder::Bytes() const {
  std::string file = "VPK1";
  PutLE(file, rate_, 4);
  PutLE(file, block_, 4);
  PutLE(file, kept_, 2);
  PutLE(file, 0, 2);
  PutLE(file, frames_, 8);
  file += body_;
  if (inBlock_ > 0) {
    for (uint16_t c = 0; c < kept_; ++c) {
      PutLE(file, static_cast<uint16_t>(low_[c]), 2);
      PutLE(file, static_cast<uint16_t>(high_[c]), 2);
    }
  }
  return file;
}

void TPeaksRecorder::AddBytes(const uint8_t* data, size_t size) {
  const size_t frameBytes = 2u * channels_;
  size_t at = 0;
  if (!partial_.empty()) {
    const size_t take = std::min(frameBytes - partial_.size(), size);
    partial_.insert(partial_.end(), data, data + take);
    at = take;
    if (partial_.size() == frameBytes) {
      frames_.resize(channels_);
      std::memcpy(frames_.data(), partial_.data(), frameBytes);
      builder_.Add(frames_.data(), 1);
      partial_.clear();
    }
  }
  const size_t whole = (size - at) / frameBytes;
  if (whole > 0) {
    frames_.resize(whole * channels_);
    std::memcpy(frames_.data(), data + at, whole * frameBytes);
    builder_.Add(frames_.data(), whole);
    at += whole * frameBytes;
  }
  partial_.insert(partial_.end(), data + at, data + size);
}

void TPeaksRecorder::Add(const uint8_t* data, size_t size, uint64_t offset) {
  // What went out before this tap saw it is counted as silence.
  static const std::vector<uint8_t> kZeros(4096, 0);
  while (seen_ < offset) {
    const size_t gap = static_cast<size_t>(std::min<uint64_t>(offset - seen_, kZeros.size()));
    AddBytes(kZeros.data(), gap);
    seen_ += gap;
  }
  AddBytes(data, size);
  seen_ += size;
}

void TPeaksRecorder::Finish() {
  WriteCache(PeaksPathFor(path_), builder_.Bytes());
}

std::string ComputePeaks(const std::string& recordingPath) {
  audio::RecordingDecoder decoder(recordingPath);
  TPeaksBuilder builder(decoder.OutRate(), decoder.OutChannels());
  std::vector<int16_t> samples(16384u * decoder.OutChannels());
  for (size_t got; (got = decoder.Read(samples.data(), 16384)) > 0;) {
    builder.Add(samples.data(), got);
  }
  return builder.Bytes();
}

TPeaksJobs::Result TPeaksJobs::Get(const std::string& recordingPath, bool finished) {
  const std::string cache = PeaksPathFor(recordingPath);
  const int64_t recordingTime = ModifiedAt(recordingPath);
  if (recordingTime < 0) {
    throw Error("Recording file missing");
  }
  // Peaks written as the file was recorded are finished a moment before an encoder program
  // writes the file's last bytes: a few seconds of difference still count as the same file.
  constexpr int64_t kSameFileNanos = 10'000'000'000;
  if (finished && ModifiedAt(cache) >= 0 && ModifiedAt(cache) + kSameFileNanos >= recordingTime) {
    return {false, ReadWhole(cache)};
  }
  std::shared_ptr<Job> job;
  bool mine = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
    for (;;) {
      const auto found = jobs_.find(recordingPath);
      if (found != jobs_.end()) {
        job = found->second;  // someone computes this file already: wait for the result
        break;
      }
      if (running_ < limit_) {
        job = std::make_shared<Job>();
        jobs_[recordingPath] = job;
        ++running_;
        mine = true;
        break;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        return {true, {}};
      }
    }
    if (!mine) {
      if (!changed_.wait_until(lock, deadline, [&job] { return job->done; })) {
        return {true, {}};
      }
      if (!job->error.empty()) {
        throw Error(job->error);
      }
      return {false, job->bytes};
    }
  }
  std::string bytes;
  std::string error;
  try {
    bytes = ComputePeaks(recordingPath);
    if (finished) {
      WriteCache(cache, bytes);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->bytes = bytes;
    job->error = error;
    job->done = true;
    jobs_.erase(recordingPath);
    --running_;
  }
  changed_.notify_all();
  if (!error.empty()) {
    throw Error(error);
  }
  return {false, std::move(bytes)};
}

}  // namespace velloran::slots
