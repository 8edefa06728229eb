#include "app/WebServerService.h"

#include <exception>

#include "core/Error.h"

namespace velloran::app {

WebServerService::WebServerService(TVelloranApp& app, bool echoToMessageLog,
                                   web::TWebServerOptions options,
                                   std::unique_ptr<web::IWebDispatch> dispatch)
    : app_(app),
      dispatch_(std::move(dispatch)),
      server_(
          std::move(options), [&app](const std::string& line) { app.PostLogMessage(line); },
          dispatch_.get()) {
  if (echoToMessageLog) {
    log_.SetOnText([&app](const std::string& text) { app.LogMessage(nullptr, text); });
  }
}

std::optional<std::string> WebServerService::StartClick() {
  if (server_.Active()) {
    return std::nullopt;
  }
  const TGlobalSettings& settings = app_.Settings();
  web::TWebServerSettings applied;
  applied.port = settings.port;
  applied.adminUser = settings.adminUser;
  applied.adminPasswordHash = settings.adminPassword.Hash();
  applied.readOnlyUser = settings.readOnlyUser;
  applied.readOnlyPasswordHash = settings.readOnlyPassword.Hash();
  applied.anonymousAccess = settings.anonymousAccess;
  applied.hostNames = settings.hostNames;
  applied.certificateFile = settings.certificateFile;
  applied.keyFile = settings.keyFile;
  applied.httpsPort = settings.httpsPort;
  try {
    server_.Start(applied);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    log_.Append("Error starting web server: " + message);
    return message;
  }
  log_.Append("Web server started");
  if (server_.HttpsPort() != 0) {
    log_.Append("HTTPS on port " + std::to_string(server_.HttpsPort()) +
                ", certificate: " + server_.CertificateDescription());
  }
  app_.FlushGlobalConfig();
  return std::nullopt;
}

void WebServerService::Start() {
  if (const auto failure = StartClick()) {
    throw Error(*failure);
  }
}

void WebServerService::Deactivate() {
  server_.Stop([this] { app_.ServeMainThreadHandOffs(); });
  log_.Append("Web server stopped");
}

void WebServerService::StopClick() {
  if (!server_.Active()) {
    return;
  }
  Deactivate();
  app_.FlushGlobalConfig();
}

void WebServerService::Reload() {
  if (!server_.Active() || server_.HttpsPort() == 0) {
    return;
  }
  try {
    log_.Append("Web server certificate reloaded: " + server_.ReloadCertificate());
  } catch (const std::exception& e) {
    log_.Append(std::string("Web server certificate not reloaded, the one in use stays: ") +
                e.what());
  }
}

void WebServerService::Stop() {
  if (server_.Active()) {
    Deactivate();
  }
}

}  // namespace velloran::app
