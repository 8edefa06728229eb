#include "web/WebServer.h"

#include <exception>

#include "core/ConfigFile.h"
#include "core/Error.h"
#include "core/SondrelRegExpr.h"
#include "web/HashWebPassword.h"
#include "web/MimeTable.h"
#include "web/OverrideFolder.h"
#include "web/RemoteCommand.h"
#include "web/WebAnswers.h"

namespace velloran::web {
namespace {

constexpr int kMaxPort = 65535;

uint16_t CheckedPort(int64_t port, const std::string& text) {
  if (port < 0 || port > kMaxPort) {
    throw Error("Invalid port number " + text);
  }
  return static_cast<uint16_t>(port);
}

}  // namespace

TWebServer::TWebServer(TWebServerOptions options, LogFunction logMessage, IWebDispatch* dispatch)
    : options_(std::move(options)),
      files_(options_.files != nullptr ? options_.files : &TWebFileList::BuiltIn()),
      logMessage_(std::move(logMessage)),
      dispatch_(dispatch),
      throttle_(options_.throttle),
      logLimiter_(options_.logLimits),
      http_(*this, options_.limits),
      https_(*this, options_.limits) {}

TWebServer::~TWebServer() {
  https_.Stop();
  http_.Stop();
}

THttpBinding TWebServer::BindingForPortField(const std::string& text, int& defaultPort) {
  THttpBinding binding;
  TSondrelRegExpr expr;
  if (expr.Matches("^(.*):(\\d+)$", text)) {
    const std::string digits = expr.Match(2);
    int32_t port = 0;
    if (!TryParseConfigInteger(digits, port)) {
      throw Error("'" + digits + "' is not a valid integer value");
    }
    binding.address = expr.Match(1);
    binding.port = CheckedPort(port, digits);
    return binding;
  }
  int32_t port = 0;
  if (TryParseConfigInteger(text, port)) {
    CheckedPort(port, text);
    defaultPort = port;
  }
  binding.port = static_cast<uint16_t>(defaultPort);
  return binding;
}

THttpBinding TWebServer::BindingForHttpsPort(const std::string& text, const THttpBinding& main) {
  int32_t port = 0;
  if (TryParseConfigInteger(text, port)) {
    THttpBinding binding = main;
    binding.port = CheckedPort(port, text);
    return binding;
  }
  TSondrelRegExpr expr;
  if (!expr.Matches("^(.*):(\\d+)$", text)) {
    throw Error("HttpsPort \"" + text + "\" is neither a port nor address:port");
  }
  int unused = 0;
  return BindingForPortField(text, unused);
}

void TWebServer::Start(const TWebServerSettings& settings) {
  if (http_.Active()) {
    return;
  }
  int defaultPort = defaultPort_;
  const THttpBinding binding = BindingForPortField(settings.port, defaultPort);
  std::shared_ptr<TServerCertificate> certificate;
  THttpBinding httpsBinding;
  if (!settings.certificateFile.empty() || !settings.keyFile.empty()) {
    if (settings.certificateFile.empty() || settings.keyFile.empty()) {
      throw Error("HTTPS needs both CertificateFile and KeyFile");
    }
    certificate = std::make_shared<TServerCertificate>(settings.certificateFile, settings.keyFile);
    if (!settings.httpsPort.empty()) {
      httpsBinding = BindingForHttpsPort(settings.httpsPort, binding);
    }
  } else if (!settings.httpsPort.empty()) {
    throw Error("HttpsPort needs CertificateFile and KeyFile");
  }
  settings_ = settings;
  hosts_ = THostAllowList::ForThisMachine(settings.hostNames);
  if (certificate != nullptr && !settings.httpsPort.empty()) {
    http_.Start(binding);
    try {
      https_.Start(httpsBinding, certificate);
    } catch (...) {
      http_.Stop();
      throw;
    }
  } else {
    http_.Start(binding, certificate);
  }
  certificate_ = certificate;
  defaultPort_ = defaultPort;
}

uint16_t TWebServer::HttpsPort() const {
  if (https_.Active()) {
    return https_.Port();
  }
  return http_.Secure() ? http_.Port() : 0;
}

std::string TWebServer::ReloadCertificate() {
  if (certificate_ == nullptr || !http_.Active()) {
    throw Error("the web server does not run HTTPS");
  }
  certificate_->Reload();
  return certificate_->Description();
}

std::string TWebServer::CertificateDescription() const {
  return certificate_ != nullptr ? certificate_->Description() : std::string();
}

void TWebServer::Stop(const std::function<void()>& whileWaiting) {
  const bool wasActive = http_.Active();
  https_.Stop(whileWaiting);
  http_.Stop(whileWaiting);
  certificate_.reset();
  if (wasActive && logMessage_) {
    for (const std::string& line : logLimiter_.Flush(true)) {
      logMessage_(line);
    }
  }
}

void TWebServer::LogLimited(const std::string& address, const std::string& line) {
  if (!logMessage_) {
    return;
  }
  for (const std::string& admitted : logLimiter_.Admit(address, line)) {
    logMessage_(admitted);
  }
}

void TWebServer::LogCommand(const THttpRequest& request, TAccessLevel level) {
  const std::string command = request.Param("command");
  if (!IsSlotCommand(command) || !logMessage_) {
    return;
  }
  const std::string account = request.credentials ? EscapeLogText(request.credentials->user)
                              : level == TAccessLevel::alAdmin ? "anonymous admin"
                                                               : "anonymous read-only";
  logMessage_("Web command " + command + " by " + account + " from " + request.remoteAddress);
}

void TWebServer::RefuseCommand(const THttpRequest& request, THttpResponse& response,
                               TCommandOrigin origin) {
  if (origin == TCommandOrigin::coForeign) {
    const std::string& named =
        request.Header("Origin").empty() ? request.Header("Referer") : request.Header("Origin");
    LogLimited(
        request.remoteAddress,
        "Web command from another site refused (" +
            EscapeLogText(
                named.empty() ? "Sec-Fetch-Site: " + request.Header("Sec-Fetch-Site") : named,
                120) +
            ", " + request.remoteAddress + ")");
    response.status = 403;
    SendText(response, "Cross-site command refused");
    return;
  }
  LogLimited(request.remoteAddress,
             "Web command from a browser refused: no Origin or Referer of this server (" +
                 request.remoteAddress + ")");
  response.status = 403;
  SendText(response,
           "Command refused: a browser must send it from this server's pages (no Origin or "
           "Referer of this server)");
}

TAccessLevel TWebServer::Authenticate(const THttpRequest& request) const {
  if (!request.credentials) {
    return settings_.anonymousAccess;
  }
  const TBasicCredentials& given = *request.credentials;
  // The stored hash may be of the password's Windows-1252 form (older versions, and every
  // hash made now) or of its UTF-8 bytes (hashes this program stored before); for an ASCII
  // password both are the same.
  const std::string hash = HashWebPassword(given.password);
  const std::string utf8Hash = HashWebPasswordUtf8(given.password);
  // Both accounts are always compared in full, so the answer time tells nothing about which
  // part was wrong. An empty stored hash matches no password (a hash is never empty).
  const bool adminUser = ConstantTimeEquals(given.user, settings_.adminUser);
  const bool adminLegacy = ConstantTimeEquals(hash, settings_.adminPasswordHash);
  const bool adminUtf8 = ConstantTimeEquals(utf8Hash, settings_.adminPasswordHash);
  const bool adminPassword = adminLegacy || adminUtf8;
  const bool readOnlyUser = ConstantTimeEquals(given.user, settings_.readOnlyUser);
  const bool readOnlyLegacy = ConstantTimeEquals(hash, settings_.readOnlyPasswordHash);
  const bool readOnlyUtf8 = ConstantTimeEquals(utf8Hash, settings_.readOnlyPasswordHash);
  const bool readOnlyPassword = readOnlyLegacy || readOnlyUtf8;
  const bool admin = adminUser && adminPassword;
  const bool readOnly = readOnlyUser && readOnlyPassword;
  if (admin) {
    return TAccessLevel::alAdmin;
  }
  if (readOnly) {
    return TAccessLevel::alReadOnly;
  }
  return TAccessLevel::alNone;
}

bool TWebServer::AnswersAtOnce(const THttpRequest& request) const {
  if (request.method != THttpMethod::hmGet && request.method != THttpMethod::hmHead) {
    return false;
  }
  const std::string& document = request.document;
  if (document == "/execute" || document == "/ws/execute") {
    return false;
  }
  return document == "/" || files_->Find(document) != nullptr ||
         (dispatch_ != nullptr && dispatch_->AnswersAtOnce(request));
}

bool TWebServer::MayExecute(const std::string& document, TAccessLevel level) const {
  return (document == "/execute" && level == TAccessLevel::alAdmin) || document == "/ws/execute";
}

void TWebServer::HTTPServerCommandGet(const THttpRequest& request, THttpResponse& response) {
  try {
    if (request.credentials) {
      // A pair that failed too often is refused before its password is looked at, so an
      // attempt costs the guesser the wait whether or not it waits for the answer.
      const uint64_t wait =
          throttle_.WaitBeforeAttempt(request.remoteAddress, request.credentials->user);
      if (wait > 0) {
        response.status = 429;
        response.extraHeaders.emplace_back("Retry-After", std::to_string((wait + 999) / 1000));
        SendText(response, "Too many failed log-ins; try again later");
        return;
      }
    }
    const TAccessLevel level = Authenticate(request);
    if (request.credentials) {
      if (level == TAccessLevel::alNone) {
        throttle_.RecordFailure(request.remoteAddress, request.credentials->user);
      } else {
        throttle_.RecordSuccess(request.remoteAddress, request.credentials->user);
      }
    } else if (level != TAccessLevel::alNone && !hosts_.Allows(request)) {
      response.status = 403;
      SendText(response, "Host not allowed for anonymous access");
      return;
    }
    if (level == TAccessLevel::alNone) {
      response.authRealm = kWebRealm;
      return;
    }
    const std::string& document = request.document;
    if ((request.method == THttpMethod::hmGet || request.method == THttpMethod::hmPost) &&
        MayExecute(document, level) && dispatch_ != nullptr) {
      const TCommandOrigin origin = JudgeCommandOrigin(request);
      if (origin == TCommandOrigin::coForeign || origin == TCommandOrigin::coUnproven) {
        RefuseCommand(request, response, origin);
        return;
      }
    }
    switch (request.method) {
      case THttpMethod::hmGet: {
        const TWebFile* resource = files_->Find(document);
        if (document == "/") {
          response.Redirect("/index.html");
          return;
        }
        const std::string staticFile = ResolveOverrideFile(options_.overrideFolder, document);
        if (!staticFile.empty()) {
          response.contentDisposition = "inline";
          response.ServeFile(staticFile);
          return;
        }
        if (resource != nullptr) {
          if (resource->data == nullptr && resource->size != 0) {
            throw Error("Resource " + resource->resourceName + " not found");
          }
          response.contentType = TMimeTable::Instance().Lookup(document);
          response.SetStream(std::make_unique<TMemoryBodyStream>(resource->data, resource->size));
          return;
        }
        if (MayExecute(document, level)) {
          if (dispatch_ != nullptr) {
            LogCommand(request, level);
            dispatch_->ExecuteCommand(request, response, level);
          } else {
            SendNotFound(response);
          }
          return;
        }
        if (dispatch_ == nullptr || !dispatch_->HandleWebService(request, response, level)) {
          SendNotFound(response);
        }
        return;
      }
      case THttpMethod::hmPost:
        if (MayExecute(document, level) && dispatch_ != nullptr) {
          LogCommand(request, level);
          dispatch_->ExecuteCommand(request, response, level);
        }
        return;
      case THttpMethod::hmHead:
      case THttpMethod::hmOther:
        return;
    }
  } catch (const std::exception& e) {
    response.Fail(e.what());
  }
}

void TWebServer::HTTPServerCommandOther(const THttpRequest& request, THttpResponse& /*response*/) {
  // Anyone may send these without logging in: the name is made harmless and the lines of one
  // address are limited, so the log can neither be flooded nor carry terminal escapes.
  LogLimited(request.remoteAddress, EscapeLogText(request.methodName));
}

}  // namespace velloran::web
