#include "core/Md5.h"

#include <openssl/evp.h>

#include <memory>

#include "core/Error.h"

namespace velloran {

std::string Md5Hex(std::string_view data, HexCase letters) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw Error("MD5 digest not available");
  }
  return HexText(digest, length, letters);
}

}  // namespace velloran
