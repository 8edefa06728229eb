#include "slots/RecordingPeaks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

std::string ComputePeaks(const std::string& recordingPath) {
  audio::RecordingDecoder probe(recordingPath);
  const uint16_t channels = std::min<uint16_t>(probe.FileChannels(), 2);
  std::unique_ptr<audio::RecordingDecoder> converting;
  audio::RecordingDecoder* decoder = &probe;
  if (channels != probe.FileChannels()) {
    converting = std::make_unique<audio::RecordingDecoder>(recordingPath, 0, channels);
    decoder = converting.get();
  }
  const uint32_t rate = decoder->OutRate();
  const uint32_t block = std::max<uint32_t>(rate / kBlocksPerSecond, 1);
  std::string body;
  std::vector<int16_t> samples(static_cast<size_t>(block) * channels);
  uint64_t frames = 0;
  for (;;) {
    // One block at a time: Read fills it unless the file ends.
    const size_t got = decoder->Read(samples.data(), block);
    if (got == 0) {
      break;
    }
    frames += got;
    for (uint16_t c = 0; c < channels; ++c) {
      int16_t low = samples[c];
      int16_t high = samples[c];
      for (size_t i = 1; i < got; ++i) {
        const int16_t v = samples[i * channels + c];
        low = std::min(low, v);
        high = std::max(high, v);
      }
      PutLE(body, static_cast<uint16_t>(low), 2);
      PutLE(body, static_cast<uint16_t>(high), 2);
    }
    if (got < block) {
      break;
    }
  }
  std::string file = "VPK1";
  PutLE(file, rate, 4);
  PutLE(file, block, 4);
  PutLE(file, channels, 2);
  PutLE(file, 0, 2);
  PutLE(file, frames, 8);
  return file + body;
}

TPeaksJobs::Result TPeaksJobs::Get(const std::string& recordingPath, bool finished) {
  const std::string cache = PeaksPathFor(recordingPath);
  const int64_t recordingTime = ModifiedAt(recordingPath);
  if (recordingTime < 0) {
    throw Error("Recording file missing");
  }
  if (finished && ModifiedAt(cache) >= recordingTime) {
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
