// Fuzzes the reading of where a request comes from: the headers a browser or a script sends
// (Host, Origin, Referer, Sec-Fetch-*, User-Agent and any others), the authority of a Host
// value or URL, and the host allow-list of anonymous access. Input: header lines
// "Name: value" separated by line feeds. Each must take any bytes; the checks catch broken
// invariants of the judgement.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/RequestOrigin.h"

using namespace velloran::web;

namespace {

void CheckAuthority(const TAuthority& authority, const std::string& from) {
  if (authority.port < -1 || authority.port > 65535 || authority.host.size() > from.size()) {
    std::abort();
  }
  for (char c : authority.host) {
    if (c >= 'A' && c <= 'Z') {
      std::abort();  // hosts compare in lower case
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  THttpRequest request;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    if (end == std::string::npos) {
      break;
    }
    pos = end + 1;
  }

  const TCommandOrigin origin = JudgeCommandOrigin(request);
  if (IsForeignOrigin(request) != (origin == TCommandOrigin::coForeign)) {
    std::abort();
  }
  // A request that no browser sent is never taken for one without proof, and a request that
  // proves nothing is never taken for one of this server's pages.
  if (origin == TCommandOrigin::coUnproven && !IsBrowserRequest(request)) {
    std::abort();
  }
  if (origin == TCommandOrigin::coScript && IsBrowserRequest(request)) {
    std::abort();
  }
  if (origin == TCommandOrigin::coOwnPage && request.Header("Origin").empty() &&
      request.Header("Referer").empty() && request.Header("Sec-Fetch-Site").empty()) {
    std::abort();
  }
  // Adding the browser's own User-Agent never turns a refusal into a command that runs.
  THttpRequest asBrowser = request;
  asBrowser.headers.emplace_back("User-Agent", "Mozilla/5.0");
  const TCommandOrigin browserOrigin = JudgeCommandOrigin(asBrowser);
  if (origin != TCommandOrigin::coScript && browserOrigin != origin) {
    std::abort();
  }
  if (browserOrigin == TCommandOrigin::coScript) {
    std::abort();
  }

  CheckAuthority(ParseAuthority(text), text);
  CheckAuthority(UrlAuthority(text), text + "443");
  const THostAllowList list = THostAllowList::Of(text);
  (void)list.Allows(request);
  (void)list.AllowsHost(text);
  return 0;
}
