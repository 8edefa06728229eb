#include "app/RecorderSignals.h"

#include <QCoreApplication>
#include <csignal>

#include "app/Application.h"
#include "app/ServiceControl.h"

namespace velloran::app {

std::unique_ptr<ShutdownSignals> InstallRecorderSignals(TVelloranApp& app,
                                                        ServiceControl* webServer) {
  return std::make_unique<ShutdownSignals>(
      [&app](int signo) {
        app.LogMessage(nullptr, signo == SIGINT ? "Stopping (SIGINT)" : "Stopping (SIGTERM)");
        app.EndSession();
        QCoreApplication::quit();
      },
      [&app, webServer] {
        app.LogMessage(nullptr, "Reloading (SIGHUP)");
        if (webServer != nullptr) {
          webServer->Reload();
        }
      });
}

}  // namespace velloran::app
