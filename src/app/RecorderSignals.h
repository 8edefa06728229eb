#pragma once
// The recorder's answers to the signals, the same in the window and as a service: SIGTERM and
// SIGINT log "Stopping (SIGTERM)" or "Stopping (SIGINT)", end the session (every slot closes
// its file and row) and quit the event loop; SIGHUP logs "Reloading (SIGHUP)" and has the web
// server read its HTTPS certificate again, where there is a web server.
// Thread contract: the main thread, as ShutdownSignals; app and webServer outlive the object.
#include <memory>

#include "app/ShutdownSignals.h"

namespace velloran::app {

class TVelloranApp;
class ServiceControl;

// webServer may be null (no web server).
std::unique_ptr<ShutdownSignals> InstallRecorderSignals(TVelloranApp& app,
                                                        ServiceControl* webServer);

}  // namespace velloran::app
