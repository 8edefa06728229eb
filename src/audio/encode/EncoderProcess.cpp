/*
 * Runs an external encoder program with its standard input, output and error on pipes. Start
 * spawns it in its own process group and starts an output thread. Write feeds standard input
 * without blocking for long, and Finish closes it so the program sees end of file. The output
 * thread passes standard output to the head buffer, the data callback and the sink, keeps a tail
 * of standard error, then reaps the child and calls the exit callback. Shutdown waits on
 * exitedCv_, escalates to SIGTERM and SIGKILL, and joins the output thread; mutex_ guards the exit
 * state and the captured text.
 */
#include "audio/encode/EncoderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "audio/bass.h"
#include "core/CmdLine.h"

extern char** environ;

namespace velloran::audio {

namespace {

// The one place where an encoder command line becomes an argument vector: the program's own
// command-line rules (double quotes group, backslash-quote escapes), the program token first.
std::vector<std::string> SplitEncoderCommandLine(const std::string& commandLine) {
  return velloran::SplitCommandLine(commandLine);
}

// Ignored process-wide, so a write to a program that closed its input fails with EPIPE instead of
// ending this process.
void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    // Reset to -1, so a second close does nothing and later checks see the descriptor as gone.
    fd = -1;
  }
}

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

EncoderProcess::EncoderProcess() = default;

EncoderProcess::~EncoderProcess() {
  // With a live child, closing stdin first gives the program end of file; Shutdown then allows one
  // second before SIGTERM and one more before SIGKILL.
  if (pid_ > 0) {
    CloseFd(stdinFd_);
    Shutdown(std::chrono::milliseconds(1000), std::chrono::milliseconds(1000));
  }
  if (outputThread_.joinable()) {
    outputThread_.detach();  // only when destroyed from its own callback
  }
  CloseFd(stdinFd_);
  CloseFd(stdoutFd_);
  CloseFd(stderrFd_);
}

void EncoderProcess::SetCallbacks(DataCallback onData, ExitCallback onExit) {
  onData_ = std::move(onData);
  onExit_ = std::move(onExit);
}

int EncoderProcess::Start(const std::string& commandLine) {
  return Start(SplitEncoderCommandLine(commandLine));
}

int EncoderProcess::Start(const std::vector<std::string>& argv) {
  // An empty command line or an empty program token is reported as a failed open.
  if (argv.empty() || argv[0].empty()) {
    return BASS_ERROR_FILEOPEN;
  }
  IgnoreSigpipeOnce();

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {in, out, err}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  // O_CLOEXEC keeps the pipe ends out of programs spawned elsewhere; dup2 in the child yields
  // descriptors without the flag, so the three standard streams survive exec while the original
  // ends close.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    closeAll();
    return BASS_ERROR_MEM;
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Where the C library offers it, every other descriptor above 2 is also closed in the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Default dispositions and an empty mask undo, in the child, the ignored SIGPIPE and any blocked
  // signals of this process, which exec would otherwise pass on.
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // Group 0 makes the child the leader of a new group named by its pid, which Signal targets to
  // reach its descendants too.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    // posix_spawnp takes non-const pointers but does not modify the strings, and argv outlives the
    // call.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  // The child's ends are closed in the parent whether or not the spawn worked, so the program's
  // exit brings end of file on stdout and stderr.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (rc != 0) {
    closeAll();
    // Resource shortage maps to BASS_ERROR_MEM; anything else, such as a program not found on
    // PATH, maps to BASS_ERROR_FILEOPEN.
    return (rc == ENOMEM || rc == EAGAIN) ? BASS_ERROR_MEM : BASS_ERROR_FILEOPEN;
  }
  pid_ = pid;
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  stderrFd_ = err[0];
  // Non-blocking descriptors let Write and the output thread return on EAGAIN and wait with poll
  // and a time-out rather than hang on the program.
  SetNonBlocking(stdinFd_);
  SetNonBlocking(stdoutFd_);
  SetNonBlocking(stderrFd_);
  try {
    outputThread_ = std::thread([this] { OutputLoop(); });
  } catch (const std::system_error&) {
    // Without an output thread nothing would reap the child, so it is killed and reaped here
    // before the error is returned.
    CloseFd(stdinFd_);
    Signal(SIGKILL);
    Reap();
    return BASS_ERROR_MEM;
  }
  return BASS_OK;
}

PcmOutput::WriteResult EncoderProcess::Write(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  // stdinBroken_ is never cleared, so after one failure every later call fails at once.
  if (stdinFd_ < 0 || stdinBroken_.load()) {
    return WriteResult::kBroken;
  }
  // *written counts partial progress: 4096 of 8192 bytes taken before a 100 ms poll times out
  // return kBusy with *written = 4096, and the caller keeps the rest.
  while (size > 0) {
    const ssize_t n = ::write(stdinFd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      *written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{stdinFd_, POLLOUT, 0};
      if (::poll(&p, 1, 100) == 0) {
        return WriteResult::kBusy;
      }
      continue;
    }
    // EPIPE after the program closed its input, or any other failure, ends up here.
    stdinBroken_.store(true);
    return WriteResult::kBroken;
  }
  return WriteResult::kOk;
}

void EncoderProcess::Finish() {
  // Closing stdin gives the program end of file and ends writing for good.
  CloseFd(stdinFd_);
}

void EncoderProcess::OutputLoop() {
  pthread_setname_np(pthread_self(), "enc-output");
  uint8_t buffer[16384];
  // Reads what is available on fd; closes it at end of file or error.
  auto drain = [&](int& fd, bool isStdout) {
    while (fd >= 0) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        if (isStdout) {
          HandleStdout(buffer, static_cast<size_t>(n));
        } else {
          HandleStderr(buffer, static_cast<size_t>(n));
        }
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      }
      // End of file or a real error closes the descriptor, which drops it from the next poll set.
      CloseFd(fd);
    }
  };
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    if (stdoutFd_ >= 0) {
      fds[count++] = {stdoutFd_, POLLIN, 0};
    }
    if (stderrFd_ >= 0) {
      fds[count++] = {stderrFd_, POLLIN, 0};
    }
    if (count == 0) {
      Reap();  // both pipes closed: only the end of the process is left to wait for
      break;
    }
    ::poll(fds, count, 200);
    drain(stdoutFd_, true);
    drain(stderrFd_, false);
    if (ChildEnded()) {
      // A descendant may still hold the pipes open: take what is there and stop reading.
      drain(stdoutFd_, true);
      drain(stderrFd_, false);
      Reap();
      break;
    }
  }
  CloseFd(stdoutFd_);
  CloseFd(stderrFd_);
  // The exit callback runs last, after both pipes are closed and the child reaped.
  if (onExit_) {
    onExit_();
  }
}

void EncoderProcess::HandleStdout(const uint8_t* data, size_t size) {
  outputBytes_.fetch_add(size);
  {
    std::lock_guard lock(mutex_);
    // Only the first kOutputHeadBytes of standard output are kept; later chunks count only toward
    // outputBytes_.
    if (outputHead_.size() < kOutputHeadBytes) {
      outputHead_.append(reinterpret_cast<const char*>(data),
                         std::min(size, kOutputHeadBytes - outputHead_.size()));
    }
  }
  // onData_ is set before Start and called without a lock; the sink can be replaced at any time,
  // so it is called under sinkMutex_.
  if (onData_) {
    onData_(data, size);
  }
  std::lock_guard lock(sinkMutex_);
  if (sink_) {
    sink_(data, size);
  }
}

void EncoderProcess::HandleStderr(const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  stderrTail_.append(reinterpret_cast<const char*>(data), size);
  // Keeps only the newest kStderrTailBytes by erasing from the front after each append.
  if (stderrTail_.size() > kStderrTailBytes) {
    stderrTail_.erase(0, stderrTail_.size() - kStderrTailBytes);
  }
}

bool EncoderProcess::ChildEnded() {
  siginfo_t info{};
  // WNOHANG makes this a check rather than a wait, and WNOWAIT leaves the child unreaped so its
  // pid cannot be reused before Reap; ECHILD counts as ended.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid != 0;
}

void EncoderProcess::Reap() {
  siginfo_t info{};
  // Waits for the exit without reaping and without the lock, so Signal and the accessors stay
  // usable while the child runs.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    // Reaping and setting exited_ share one critical section with Signal's check, so Signal never
    // aims at a reaped pid; waitStatus_ is 0 if waitpid failed.
    if (!exited_) {
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(pid_, &status, 0);
      } while (r < 0 && errno == EINTR);
      waitStatus_ = r == pid_ ? status : 0;
      exited_ = true;
    }
  }
  exitedCv_.notify_all();
}

void EncoderProcess::Signal(int signal) {
  std::lock_guard lock(mutex_);
  // The group is signalled first; if that fails, the child alone.
  if (exited_ || pid_ <= 0) {
    return;
  }
  // Not yet reaped, so the id (and the group named after it) still belongs to our child.
  if (::kill(-pid_, signal) != 0) {
    ::kill(pid_, signal);
  }
}

int EncoderProcess::Shutdown(std::chrono::milliseconds timeout, std::chrono::milliseconds grace) {
  if (pid_ <= 0) {
    return 0;
  }
  int sent = 0;
  {
    std::unique_lock lock(mutex_);
    // Each wait releases mutex_ while sleeping, and the lock is dropped around Signal because
    // Signal takes mutex_ itself.
    if (!exitedCv_.wait_for(lock, timeout, [this] { return exited_; })) {
      lock.unlock();
      Signal(SIGTERM);
      sent = SIGTERM;
      lock.lock();
      if (!exitedCv_.wait_for(lock, grace, [this] { return exited_; })) {
        lock.unlock();
        Signal(SIGKILL);
        sent = SIGKILL;
        lock.lock();
        // After SIGKILL the wait has no time-out and ends when the output thread reaps the child;
        // the result is the last signal sent, 0 if none was needed.
        exitedCv_.wait(lock, [this] { return exited_; });
      }
    }
  }
  // Joined only from another thread; called from the output thread's own callback, the thread is
  // left for the destructor to detach.
  if (outputThread_.joinable() && !IsOutputThread()) {
    outputThread_.join();
  }
  return sent;
}

void EncoderProcess::Kill() {
  // Only signals; the output thread notices the end, reaps the child and runs the exit callback.
  Signal(SIGKILL);
}

bool EncoderProcess::Exited() const {
  std::lock_guard lock(mutex_);
  return exited_;
}

std::optional<int> EncoderProcess::WaitStatus() const {
  std::lock_guard lock(mutex_);
  if (!exited_) {
    return std::nullopt;
  }
  return waitStatus_;
}

std::string EncoderProcess::StderrTail() const {
  std::lock_guard lock(mutex_);
  return stderrTail_;
}

std::string EncoderProcess::OutputHead() const {
  std::lock_guard lock(mutex_);
  return outputHead_;
}

void EncoderProcess::SetOutputSink(DataCallback sink) {
  std::lock_guard lock(sinkMutex_);
  sink_ = std::move(sink);
}

bool EncoderProcess::IsOutputThread() const {
  return outputThread_.get_id() == std::this_thread::get_id();
}

}  // namespace velloran::audio
