#pragma once
// Where a request comes from, for the two protections of the web server against pages in an
// operator's browser:
//   - IsForeignOrigin: a command request that a page of another site made the browser send.
//     Foreign when "Sec-Fetch-Site" says "cross-site" or "same-site" (another origin than this
//     server's), when "Origin" is "null" (sandboxed frames, data: pages, some redirects) or
//     names another host than the request's "Host" (or another port, where "Host" names one:
//     behind a reverse proxy "Host" often has none), or, without "Origin", when "Referer"
//     does. A request that carries none of these headers (curl, monitoring scripts,
//     automation systems) is not foreign.
//   - THostAllowList: the names this server is reached by, for anonymous access. A page of
//     another site can make the browser resolve its own name to this machine (DNS rebinding);
//     the request then carries that foreign name in "Host", which no list holds. Allowed are
//     "localhost" (and names under ".localhost"), every address of this machine's interfaces,
//     the machine's host name (with or without its domain) and the configured extra names.
//     Names compare ignoring letter case and a trailing dot; the port is not compared.
// Thread contract: IsForeignOrigin is a pure function. A THostAllowList is built on one thread
// (the web server's Start) and then only read, concurrently, by the connection threads.
#include <set>
#include <string>

#include "web/HttpRequest.h"

namespace velloran::web {

// Host and port of a "Host" header value or of a URL's authority: the host in lower case,
// without brackets or trailing dot ("[::1]:5252" gives "::1" and 5252); port -1 when none is
// written. host is "" when the text cannot be read.
struct TAuthority {
  std::string host;
  int port = -1;
};
TAuthority ParseAuthority(const std::string& authority);
// The authority of an absolute http or https URL such as an Origin or Referer value, with the
// scheme's default port when none is written; host "" for anything else.
TAuthority UrlAuthority(const std::string& url);

bool IsForeignOrigin(const THttpRequest& request);

class THostAllowList {
 public:
  // extraNames: the configured names, separated by commas or blanks.
  static THostAllowList ForThisMachine(const std::string& extraNames);
  // A list of exactly these names (the loopback names are always allowed).
  static THostAllowList Of(const std::string& names);

  // True for a request without "Host" (HTTP/1.0 scripts) and for an allowed name.
  bool Allows(const THttpRequest& request) const;
  bool AllowsHost(const std::string& hostHeader) const;

 private:
  void Add(const std::string& name);
  std::set<std::string> names_;
};

}  // namespace velloran::web
