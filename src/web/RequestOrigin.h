#pragma once
// Where a request comes from, for the two protections of the web server against pages in an
// operator's browser:
//   - JudgeCommandOrigin: whether a command request may run. A page of another site can make
//     the browser send a request to the recorder in many ways (an image, a script, a frame, a
//     navigation, a form, a "no-cors" fetch), with the browser's cached log-in attached, and
//     it can keep the browser from sending "Origin" and "Referer"; "Sec-Fetch-Site" is sent
//     only to secure addresses (HTTPS, localhost), never to a recorder at http://192.168.x.y.
//     So a request must prove where it comes from when it comes from a browser at all:
//       - foreign: "Sec-Fetch-Site" says "cross-site" or "same-site" (another origin than this
//         server's), "Origin" is "null" (sandboxed frames, data: pages, some redirects) or
//         names another host than the request's "Host" (or another port, where "Host" names
//         one: behind a reverse proxy "Host" often has none), or, without "Origin",
//         "Referer" does;
//       - own page: "Origin" (or, without it, "Referer") names this server, or
//         "Sec-Fetch-Site" is "same-origin" or "none" (an address typed by the user);
//       - otherwise a browser's request carries no proof and is refused. A browser is told
//         by what no page can take off its requests: a "User-Agent" beginning "Mozilla/"
//         (every browser's; a page can change it only by a request the browser first asks
//         the server about, which this server never allows), any "Sec-Fetch-" or "Sec-CH-UA"
//         header, or "Upgrade-Insecure-Requests";
//       - a script (curl, wget, Python, another system's alarm call) sends none of these and
//         runs its command as before.
//   - THostAllowList: the names this server is reached by, for anonymous access. A page of
//     another site can make the browser resolve its own name to this machine (DNS rebinding);
//     the request then carries that foreign name in "Host", which no list holds. Allowed are
//     "localhost" (and names under ".localhost"), every address of this machine's interfaces,
//     the machine's host name (with or without its domain) and the configured extra names.
//     Names compare ignoring letter case and a trailing dot; the port is not compared.
// Thread contract: JudgeCommandOrigin, IsForeignOrigin and IsBrowserRequest are pure functions. A
// THostAllowList is built on one thread (the web server's Start) and then only read, concurrently,
// by the request threads (event and handler-pool threads).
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

enum class TCommandOrigin {
  coScript,    // no sign of a browser: a script or another system
  coOwnPage,   // a browser, proven to come from this server's pages or the address bar
  coForeign,   // a browser, sent by a page of another origin
  coUnproven,  // a browser, without proof of where the request comes from
};
TCommandOrigin JudgeCommandOrigin(const THttpRequest& request);
// True for coForeign alone: the headers name another origin.
bool IsForeignOrigin(const THttpRequest& request);
bool IsBrowserRequest(const THttpRequest& request);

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
