#pragma once
// SHA-256 digests (OpenSSL) as 64 lower-case hexadecimal digits: of a text, and of a file read
// in large sequential pieces (the tamper evidence of the recordings hashes every closed file).
// Thread contract: pure functions, any thread. Sha256File reads the file with plain reads and
// holds no lock; it must not run on a real-time thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace velloran {

// SHA-256 of the bytes of data. Throws Error when the digest is not available.
std::string Sha256Hex(std::string_view data);

struct FileDigest {
  bool ok = false;
  int error = 0;      // errno of the failed open or read (ok false)
  uint64_t size = 0;  // bytes hashed
  std::string sha256;
};

// Hashes the whole file at path. A file that cannot be opened or read gives ok false with its
// errno; never throws for a file problem. A set *cancel ends the reading early (ok false,
// error ECANCELED).
FileDigest Sha256File(const std::string& path, const std::atomic<bool>* cancel = nullptr);

}  // namespace velloran
