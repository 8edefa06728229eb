#pragma once
// SIGTERM, SIGINT and SIGHUP for the recorder, delivered safely into the Qt event loop: the
// signal handler only writes the signal number into a pipe (async-signal-safe); a socket
// notifier on the pipe runs the callback on the main thread. The first SIGTERM or SIGINT runs
// onSignal; a second SIGINT while the first is being handled ends the process at once (exit
// status 130), a second SIGTERM is ignored. SIGHUP (a service manager's reload, or a renewed
// certificate's hook) runs onReload, every time, and never stops the recorder (without
// onReload it is ignored); SIGUSR1 and SIGUSR2, which would kill the process, are ignored
// while the object exists.
// Thread contract: construct and destroy on the main thread, at most one object at a time.
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace velloran::app {

class ShutdownSignals {
 public:
  static constexpr int kImmediateExitStatus = 130;

  explicit ShutdownSignals(std::function<void(int signal)> onSignal,
                           std::function<void()> onReload = {});
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  bool Installed() const { return notifier_ != nullptr; }

 private:
  void Drain();

  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(int)> onSignal_;
  std::function<void()> onReload_;
  bool handled_ = false;
};

}  // namespace velloran::app
