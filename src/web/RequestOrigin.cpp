#include "web/RequestOrigin.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace velloran::web {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return std::string();
  }
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool ParsePort(const std::string& digits, int& port) {
  if (digits.empty() || digits.size() > 5) {
    return false;
  }
  port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return false;
    }
    port = port * 10 + (c - '0');
  }
  return port <= 65535;
}

}  // namespace

TAuthority ParseAuthority(const std::string& text) {
  TAuthority result;
  std::string authority = Trim(text);
  // User information ("user@host") is not part of the host.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    authority = authority.substr(at + 1);
  }
  std::string host;
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      return result;
    }
    host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return result;
      }
      port = rest.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
      if (authority.find(':', colon + 1) != std::string::npos) {
        return result;  // a bare IPv6 address is not a valid Host value
      }
      port = authority.substr(colon + 1);
      host = authority.substr(0, colon);
    } else {
      host = authority;
    }
  }
  if (!port.empty() && !ParsePort(port, result.port)) {
    return TAuthority{};  // neither the host nor a port beyond 65535 is worth anything
  }
  while (!host.empty() && host.back() == '.') {
    host.pop_back();
  }
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '/' || c == '\\' || c == '?' || c == '#') {
      return TAuthority{};
    }
  }
  result.host = Lower(host);
  return result;
}

TAuthority UrlAuthority(const std::string& url) {
  const std::string text = Trim(url);
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) {
    return {};
  }
  const std::string scheme = Lower(text.substr(0, schemeEnd));
  int defaultPort = 0;
  if (scheme == "http") {
    defaultPort = 80;
  } else if (scheme == "https") {
    defaultPort = 443;
  } else {
    return {};
  }
  const size_t start = schemeEnd + 3;
  const size_t end = text.find_first_of("/?#", start);
  TAuthority authority =
      ParseAuthority(text.substr(start, end == std::string::npos ? end : end - start));
  if (authority.port < 0) {
    authority.port = defaultPort;
  }
  return authority;
}

namespace {

// Whether a URL of the browser's (Origin or Referer) names the server the request reached.
bool SameAuthority(const std::string& url, const TAuthority& host) {
  const TAuthority given = UrlAuthority(url);
  if (given.host.empty() || host.host.empty() || given.host != host.host) {
    return false;
  }
  return host.port < 0 || given.port == host.port;
}

}  // namespace

bool IsBrowserRequest(const THttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    const std::string lower = Lower(name);
    if (lower == "user-agent") {
      const std::string agent = Trim(value);
      if (agent.compare(0, 8, "Mozilla/") == 0) {
        return true;
      }
    } else if (lower.compare(0, 10, "sec-fetch-") == 0 || lower.compare(0, 9, "sec-ch-ua") == 0 ||
               lower == "upgrade-insecure-requests") {
      return true;
    }
  }
  return false;
}

TCommandOrigin JudgeCommandOrigin(const THttpRequest& request) {
  const std::string fetchSite = Lower(Trim(request.Header("Sec-Fetch-Site")));
  if (fetchSite == "cross-site" || fetchSite == "same-site") {
    return TCommandOrigin::coForeign;
  }
  const TAuthority host = ParseAuthority(request.Header("Host"));
  const std::string origin = Trim(request.Header("Origin"));
  if (!origin.empty()) {
    if (Lower(origin) == "null" || !SameAuthority(origin, host)) {
      return TCommandOrigin::coForeign;
    }
    return TCommandOrigin::coOwnPage;
  }
  const std::string referer = Trim(request.Header("Referer"));
  if (!referer.empty()) {
    if (!SameAuthority(referer, host)) {
      return TCommandOrigin::coForeign;
    }
    return TCommandOrigin::coOwnPage;
  }
  if (fetchSite == "same-origin" || fetchSite == "none") {
    return TCommandOrigin::coOwnPage;
  }
  return IsBrowserRequest(request) ? TCommandOrigin::coUnproven : TCommandOrigin::coScript;
}

bool IsForeignOrigin(const THttpRequest& request) {
  return JudgeCommandOrigin(request) == TCommandOrigin::coForeign;
}

void THostAllowList::Add(const std::string& name) {
  const TAuthority authority = ParseAuthority(name);
  if (!authority.host.empty()) {
    names_.insert(authority.host);
  }
}

THostAllowList THostAllowList::Of(const std::string& names) {
  THostAllowList list;
  list.names_ = {"localhost", "127.0.0.1", "::1"};
  size_t pos = 0;
  while (pos < names.size()) {
    const size_t end = names.find_first_of(", \t;", pos);
    const std::string name = names.substr(pos, end == std::string::npos ? end : end - pos);
    if (!name.empty()) {
      list.Add(name);
    }
    if (end == std::string::npos) {
      break;
    }
    pos = end + 1;
  }
  return list;
}

THostAllowList THostAllowList::ForThisMachine(const std::string& extraNames) {
  THostAllowList list = Of(extraNames);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    const std::string name = Lower(host);
    list.names_.insert(name);
    // The name with and without its domain: browsers are given either.
    const size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0) {
      list.names_.insert(name.substr(0, dot));
    }
  }
  ifaddrs* addresses = nullptr;
  if (::getifaddrs(&addresses) == 0) {
    for (const ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr) {
        continue;
      }
      const int family = entry->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) {
        continue;
      }
      char text[NI_MAXHOST];
      const socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      if (::getnameinfo(entry->ifa_addr, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
          0) {
        std::string address = text;
        // A link-local IPv6 address comes with its zone ("fe80::1%eth0"); browsers send it
        // without one or with it escaped, so the bare address is listed.
        const size_t zone = address.find('%');
        if (zone != std::string::npos) {
          address.resize(zone);
        }
        list.names_.insert(Lower(address));
      }
    }
    ::freeifaddrs(addresses);
  }
  return list;
}

bool THostAllowList::AllowsHost(const std::string& hostHeader) const {
  const TAuthority authority = ParseAuthority(hostHeader);
  if (authority.host.empty()) {
    return false;
  }
  const std::string& host = authority.host;
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) {
    return true;
  }
  return names_.count(host) != 0;
}

bool THostAllowList::Allows(const THttpRequest& request) const {
  bool present = false;
  for (const auto& [name, value] : request.headers) {
    if (SameTextAscii(name, "Host")) {
      present = true;
      break;
    }
  }
  return !present || AllowsHost(request.Header("Host"));
}

}  // namespace velloran::web
