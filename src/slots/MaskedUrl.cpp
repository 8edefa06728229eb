#include "slots/MaskedUrl.h"

#include <algorithm>

namespace velloran::slots {

std::string MaskedUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) {
    return url;
  }
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  // The credentials end at the authority's last '@' (a password may hold one).
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) {
    return url;
  }
  const size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) {
    return url;  // a user name only: nothing secret
  }
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace velloran::slots
