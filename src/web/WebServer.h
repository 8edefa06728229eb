#pragma once
// TWebServer: the web server frame. It owns the HTTP layer and is the single handler every
// request passes through:
//   HTTPServerCommandGet (GET, HEAD, POST), in this order: parameters (names ignoring case);
//   Basic authentication against the two accounts, or the anonymous level without credentials
//   (wrong credentials always give 401 with realm "Sondrel Velloran", repeated failures from
//   one address are slowed down); then for GET "/" a redirect to "/index.html", a file of the
//   override folder, a built-in file, the remote command ("/execute" admin, "/ws/execute" any
//   level) and last the web service (404 when no route matches). POST runs only the command
//   paths (anything else: empty 200); HEAD answers an empty 200. Any failure: 500 "Error" with
//   the message as body.
//   HTTPServerCommandOther (every other method): no authentication; the method name goes to
//   the main log as one line (escaped, at most 64 characters, a few lines per address and
//   minute, then one line with the count), the answer is an empty 200.
//
// Protections of the stations' recordings against the network and against pages open in an
// operator's browser:
//   - credentials: failures count per address and user name; a pair that failed too often is
//     answered 429 with Retry-After, before its password is checked (LoginThrottle.h);
//   - anonymous access: a request without credentials whose "Host" names neither this machine
//     nor one of the configured host names is refused with 403 (DNS rebinding);
//   - commands: a command request sent by a page of another origin ("Origin", "Referer",
//     "Sec-Fetch-Site"), or sent by a browser without proof that one of this server's own
//     pages sent it (RequestOrigin.h), is refused with 403, a one-line reason and one log
//     line; a start or stop that passes is logged with the account and the address.
//
// HTTPS (optional): with a certificate and key file the port speaks HTTPS, or a second port
// does (TWebServerSettings). Start reads both files: one missing or unreadable, or a key that
// does not belong to the certificate, is a start failure with its reason, never a silent
// fall-back to HTTP. ReloadCertificate reads them again while the server runs (a renewed
// certificate); connections already open keep theirs.
//
// Start reads the settings as they are (the fields do not change while the server runs) and
// the port field: "address:port" (the last colon splits; an empty address means every local
// address) binds that address; otherwise the text as an integer becomes the default port, or
// the default port (5252 at first) stays when the text is no integer. Port numbers above 65535
// and a port part too large for an integer are start failures; 0 picks a free port.
//
// Thread contract: Start, Stop, Active, Port and ReloadCertificate on the main thread. The
// command handlers run on the server's event threads and its handler pool; they read the
// settings taken at Start without a lock. The log callback may be called from any of those
// threads (it is the application's LogMessage).
#include <cstdint>
#include <functional>
#include <string>

#include "web/AccessLevel.h"
#include "web/HttpServer.h"
#include "web/LoginThrottle.h"
#include "web/RequestLogLimiter.h"
#include "web/RequestOrigin.h"
#include "web/WebDispatch.h"
#include "web/WebFileList.h"

namespace velloran::web {

inline constexpr const char* kWebRealm = "Sondrel Velloran";
inline constexpr int kDefaultWebPort = 5252;

// The server settings taken at Start.
struct TWebServerSettings {
  std::string port = "5252";  // the port field's text
  std::string adminUser;
  std::string adminPasswordHash;
  std::string readOnlyUser;
  std::string readOnlyPasswordHash;
  TAccessLevel anonymousAccess = TAccessLevel::alNone;
  // "Webserver" "HostNames": further names the server is reached by (commas or blanks
  // between them), accepted in "Host" under anonymous access beside this machine's own.
  std::string hostNames;
  // "Webserver" "CertificateFile" and "KeyFile" (PEM): with both, the server speaks HTTPS on
  // its port; with "HttpsPort" too (a port, or address:port; a bare port takes the address of
  // the port field) HTTPS is served there and the port field's port stays plain HTTP.
  std::string certificateFile;
  std::string keyFile;
  std::string httpsPort;
};

struct TWebServerOptions {
  std::string overrideFolder;           // "" : no override folder
  const TWebFileList* files = nullptr;  // nullptr: the built-in list
  THttpServerLimits limits;
  TLoginThrottleSettings throttle;
  TRequestLogLimits logLimits;
};

class TWebServer : private IHttpHandler {
 public:
  using LogFunction = std::function<void(const std::string&)>;

  // options.overrideFolder is usually DefaultOverrideFolder(). dispatch may be nullptr.
  TWebServer(TWebServerOptions options, LogFunction logMessage, IWebDispatch* dispatch = nullptr);
  ~TWebServer() override;
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  // Raises velloran::Error when the server cannot start; it then stays stopped. Does nothing
  // while active.
  void Start(const TWebServerSettings& settings);
  void Stop(const std::function<void()>& whileWaiting = {});
  bool Active() const { return http_.Active(); }
  uint16_t Port() const { return http_.Port(); }
  // Whether the port field's port speaks HTTPS, and the port that does (0: no HTTPS).
  bool PortSecure() const { return http_.Secure(); }
  uint16_t HttpsPort() const;
  size_t ConnectionCount() const { return http_.ConnectionCount() + https_.ConnectionCount(); }

  // Reads the certificate and key files again; returns the new certificate's description.
  // Raises velloran::Error with the reason (the certificate in use stays), or when the server
  // does not run HTTPS.
  std::string ReloadCertificate();
  // The description of the certificate in use; "" without HTTPS.
  std::string CertificateDescription() const;
  void SetDispatch(IWebDispatch* dispatch) { dispatch_ = dispatch; }

  // The binding for a port field text; defaultPort is the port kept between starts.
  static THttpBinding BindingForPortField(const std::string& text, int& defaultPort);
  // The binding for the "HttpsPort" text: address:port, or a port on the address of main.
  static THttpBinding BindingForHttpsPort(const std::string& text, const THttpBinding& main);

  void HTTPServerCommandGet(const THttpRequest& request, THttpResponse& response);
  void HTTPServerCommandOther(const THttpRequest& request, THttpResponse& response);
  // The access level a request's credentials grant under the current settings.
  TAccessLevel Authenticate(const THttpRequest& request) const;

 private:
  void HandleGet(const THttpRequest& request, THttpResponse& response) override {
    HTTPServerCommandGet(request, response);
  }
  void HandleOther(const THttpRequest& request, THttpResponse& response) override {
    HTTPServerCommandOther(request, response);
  }
  // Pages and scripts of the program's own, the redirect of "/" and the web service's live
  // answers; never a command (it may wait for the main thread).
  bool AnswersAtOnce(const THttpRequest& request) const override;
  bool MayExecute(const std::string& document, TAccessLevel level) const;

  TWebServerOptions options_;
  const TWebFileList* files_;
  LogFunction logMessage_;
  IWebDispatch* dispatch_;
  TWebServerSettings settings_;
  int defaultPort_ = kDefaultWebPort;
  // Writes a line through the log callback under the per-address allowance.
  void LogLimited(const std::string& address, const std::string& line);
  void LogCommand(const THttpRequest& request, TAccessLevel level);
  // Answers 403 with a one-line reason and logs one line (within the address's allowance).
  void RefuseCommand(const THttpRequest& request, THttpResponse& response, TCommandOrigin origin);

  TLoginThrottle throttle_;
  TRequestLogLimiter logLimiter_;
  THostAllowList hosts_;
  std::shared_ptr<TServerCertificate> certificate_;  // HTTPS; kept while the server runs
  THttpServer http_;
  THttpServer https_;  // the second port of HTTPS, when one is set
};

}  // namespace velloran::web
