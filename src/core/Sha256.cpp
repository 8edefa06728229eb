#include "core/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/Error.h"
#include "core/HexText.h"

namespace velloran {

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// One MiB per read: large enough that the system calls cost nothing beside the digest.
constexpr size_t kReadSize = 1 << 20;

DigestContext NewSha256() {
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 digest not available");
  }
  return ctx;
}

std::string Finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) {
    throw Error("SHA-256 digest not available");
  }
  return HexText(digest, length);
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  const DigestContext ctx = NewSha256();
  if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) {
    throw Error("SHA-256 digest not available");
  }
  return Finish(ctx.get());
}

FileDigest Sha256File(const std::string& path, const std::atomic<bool>* cancel) {
  FileDigest result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const DigestContext ctx = NewSha256();
  std::vector<unsigned char> buffer(kReadSize);
  for (;;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      result.error = ECANCELED;
      ::close(fd);
      return result;
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      result.error = errno;
      ::close(fd);
      return result;
    }
    if (got == 0) {
      break;
    }
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
    result.size += static_cast<uint64_t>(got);
  }
  ::close(fd);
  result.sha256 = Finish(ctx.get());
  result.ok = true;
  return result;
}

}  // namespace velloran
