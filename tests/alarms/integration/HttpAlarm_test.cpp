// HTTP alarm calls against real servers on loopback: a Python http.server (plain and with a
// throw-away self-signed certificate) that logs every request line, user agent and
// authorization header, and a listener that takes connections and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alarms/HttpAlarmWorker.h"
#include "alarms/TIdHTTPEx.h"
#include "core/Error.h"
#include "core/Paths.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace velloran::alarms {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPrefix = "Error executing HTTP alarm call to ";

using velloran::test::WaitUntil;

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// The Python server of this folder; plain, or TLS with the given certificate and key.
class AlarmServer {
 public:
  AlarmServer(const test::TempDir& dir, const std::string& name, const std::string& cert = "",
              const std::string& key = "")
      : log_(dir.File(name + ".log")) {
    const std::string script =
        (fs::path(VELLORAN_ALARMS_TEST_DIR) / "http_alarm_server.py").string();
    std::vector<std::string> argv = {"/usr/bin/python3", "-u", script};
    if (!cert.empty()) {
      argv.push_back(cert);
      argv.push_back(key);
    }
    if (!process_.Start(argv, {}, log_)) {
      return;
    }
    WaitUntil(
        [this] {
          for (const std::string& line : ReadLines(log_)) {
            if (line.rfind("PORT ", 0) == 0) {
              port_ = std::stoi(line.substr(5));
              return true;
            }
          }
          return !process_.Running();
        },
        15s);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // "REQUEST <path> UA=<agent> AUTH=<authorization>" lines, oldest first.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(log_)) {
      if (line.rfind("REQUEST ", 0) == 0) {
        out.push_back(line);
      }
    }
    return out;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const std::string& line : Requests()) {
      out.push_back(line.substr(8, line.find(' ', 8) - 8));
    }
    return out;
  }
  bool WaitUntilPath(const std::string& path, std::chrono::milliseconds timeout = 20s) const {
    return WaitUntil(
        [&] {
          for (const std::string& p : Paths()) {
            if (p == path) {
              return true;
            }
          }
          return false;
        },
        timeout);
  }
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = 20s) const {
    return WaitUntil([&] { return Requests().size() >= count; }, timeout);
  }

 private:
  std::string log_;
  test::ServerProcess process_;
  int port_ = 0;
};

// Takes TCP connections (the kernel completes them) and never sends a byte.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentListener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on loopback where nothing listens.
int ClosedPort() {
  SilentListener listener;
  return listener.Port();
}

// Collects the error lines the worker reports.
class ErrorLines {
 public:
  HttpAlarmWorker::ErrorReport Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = 20s) {
    return WaitUntil([&] { return Lines().size() >= count; }, timeout);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class HttpAlarmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certDir_ = new test::TempDir();
    const int rc = test::RunCommand(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
         "/CN=localhost", "-keyout", certDir_->File("key.pem"), "-out", certDir_->File("cert.pem")},
        {}, 30000);
    ASSERT_EQ(rc, 0) << "openssl could not make a certificate";
  }
  static void TearDownTestSuite() {
    delete certDir_;
    certDir_ = nullptr;
  }

  void SetUp() override {
    plain_ = std::make_unique<AlarmServer>(dir_, "plain");
    tls_ = std::make_unique<AlarmServer>(dir_, "tls", certDir_->File("cert.pem"),
                                         certDir_->File("key.pem"));
    ASSERT_NE(plain_->Port(), 0) << "plain server did not start";
    ASSERT_NE(tls_->Port(), 0) << "TLS server did not start";
  }

  static test::TempDir* certDir_;
  test::TempDir dir_;
  std::unique_ptr<AlarmServer> plain_;
  std::unique_ptr<AlarmServer> tls_;
  ErrorLines errors_;
};

test::TempDir* HttpAlarmTest::certDir_ = nullptr;

// The scheme in any letter case picks the transport: https-like URLs reach only the TLS
// server, http ones only the plain server; the wrong pairing fails in the handshake.
TEST_F(HttpAlarmTest, SchemeInAnyCaseChoosesTlsOrPlain) {
  struct Case {
    std::string scheme;
    bool tls;
  };
  const std::vector<Case> cases = {
      {"https", true}, {"HTTPS", true}, {"hTtPs", true}, {"http", false}, {"HTTP", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    TIdHTTPEx http(5000, true);
    const AlarmServer& right = c.tls ? *tls_ : *plain_;
    const AlarmServer& wrong = c.tls ? *plain_ : *tls_;
    EXPECT_NO_THROW(http.Get(right.Url(c.scheme, "/ok?" + c.scheme)));
    EXPECT_THROW(http.Get(wrong.Url(c.scheme, "/ok?" + c.scheme)), Error);
  }
  // Without a scheme: plain http.
  TIdHTTPEx http(5000, true);
  EXPECT_NO_THROW(http.Get("127.0.0.1:" + std::to_string(plain_->Port()) + "/ok?none"));
  std::vector<std::string> expectTls = {"/ok?https", "/ok?HTTPS", "/ok?hTtPs"};
  std::vector<std::string> expectPlain = {"/ok?http", "/ok?HTTP", "/ok?none"};
  EXPECT_EQ(tls_->Paths(), expectTls);
  EXPECT_EQ(plain_->Paths(), expectPlain);
}

// Queue order, the user agent, a body of 20 MB read and thrown away, and no error line.
TEST_F(HttpAlarmTest, WorkerCallsInQueueOrderWithUserAgent) {
  HttpAlarmWorker worker(errors_.Sink());
  worker.Queue(plain_->Url("http", "/ok?first"));
  worker.Queue(tls_->Url("https", "/big/20000000"));
  worker.Queue(plain_->Url("http", "/ok?second"));
  worker.Queue("");  // ignored
  worker.Start();
  EXPECT_TRUE(worker.Running());
  ASSERT_TRUE(plain_->WaitForRequests(2));
  ASSERT_TRUE(tls_->WaitForRequests(1));
  const std::vector<std::string> expected = {"/ok?first", "/ok?second"};
  EXPECT_EQ(plain_->Paths(), expected);

  int major = 0, minor = 0, release = 0, build = 0;
  ASSERT_TRUE(GetProgramVersion(major, minor, release, build));
  std::ostringstream agent;
  agent << "Mozilla/5.0 (compatible; Velloran/" << major << '.' << minor << '.' << release << '.'
        << build << ")";
  for (const std::string& line : plain_->Requests()) {
    EXPECT_NE(line.find(" UA=" + agent.str() + " AUTH="), std::string::npos) << line;
  }
  worker.Stop();
  EXPECT_FALSE(worker.Running());
  EXPECT_TRUE(errors_.Lines().empty()) << errors_.Lines().front();
}

// Credentials in the URL are sent only when the server asks; the logged URL hides the
// password.
TEST_F(HttpAlarmTest, UrlCredentialsAnswerTheChallenge) {
  HttpAlarmWorker worker(errors_.Sink());
  worker.Start();
  worker.Queue("http://alarm:s3cret@127.0.0.1:" + std::to_string(plain_->Port()) + "/auth");
  ASSERT_TRUE(plain_->WaitForRequests(2));
  std::vector<std::string> requests = plain_->Requests();
  EXPECT_TRUE(requests[0].ends_with(" AUTH=")) << requests[0];
  EXPECT_TRUE(requests[1].ends_with(" AUTH=Basic YWxhcm06czNjcmV0")) << requests[1];

  worker.Queue("http://alarm:wrong@127.0.0.1:" + std::to_string(plain_->Port()) + "/auth");
  ASSERT_TRUE(errors_.WaitFor(1));
  EXPECT_EQ(errors_.Lines()[0], kPrefix +
                                    "http://alarm:***@127.0.0.1:" + std::to_string(plain_->Port()) +
                                    "/auth: HTTP/1.1 401 Unauthorized");
}

// Each failing call gives one error line with the URL and the client's text, and the worker
// goes on; only http and https are ever called.
TEST_F(HttpAlarmTest, FailuresAreReportedAndTheWorkerGoesOn) {
  struct Case {
    std::string url;
    std::string message;  // expected text after the URL, or a part of it
    bool exact;
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  const std::vector<Case> cases = {
      {plain_->Url("http", "/status/404"), "HTTP/1.1 404 Not Found", true},
      {plain_->Url("http", "/status/500"), "HTTP/1.1 500 Internal Server Error", true},
      {tls_->Url("https", "/status/503"), "HTTP/1.1 503 Service Unavailable", true},
      {plain_->Url("http", "/redirect"), "HTTP/1.1 302 Found", true},
      {closed, "Failed to connect", false},
      {"http://no-such-host.invalid/alarm", "resolve", false},
      {"file:///etc/passwd",
       "Unsupported URL scheme \"file\": only http and https URLs can be called", true},
      {"FTP://127.0.0.1:" + std::to_string(plain_->Port()) + "/x",
       "Unsupported URL scheme \"FTP\": only http and https URLs can be called", true},
      {"mailto:alarm@127.0.0.1",
       "Unsupported URL scheme \"mailto\": only http and https URLs can be called", true},
      {"http://[::1", "Invalid URL", false},
  };
  HttpAlarmWorker worker(errors_.Sink());
  for (const Case& c : cases) {
    worker.Queue(c.url);
  }
  worker.Queue(plain_->Url("http", "/ok?after"));
  worker.Start();
  ASSERT_TRUE(errors_.WaitFor(cases.size(), 60s));
  ASSERT_TRUE(plain_->WaitUntilPath("/ok?after"));
  const std::vector<std::string> lines = errors_.Lines();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    const std::string head = kPrefix + cases[i].url + ": ";
    ASSERT_EQ(lines[i].substr(0, head.size()), head);
    const std::string message = lines[i].substr(head.size());
    if (cases[i].exact) {
      EXPECT_EQ(message, cases[i].message);
    } else {
      EXPECT_NE(message.find(cases[i].message), std::string::npos) << message;
    }
  }
  // The redirect was not followed.
  for (const std::string& path : plain_->Paths()) {
    EXPECT_NE(path, "/ok");
  }
}

// A server that takes the connection and stays silent: the error line after the 10 s read
// time-out, then the next URL is called.
TEST_F(HttpAlarmTest, SilentServerTimesOutAndTheNextUrlIsCalled) {
  SilentListener silent;
  ASSERT_NE(silent.Port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/alarm";
  HttpAlarmWorker worker(errors_.Sink());
  worker.Queue(url);
  worker.Queue(plain_->Url("http", "/ok?next"));
  const auto started = Clock::now();
  worker.Start();
  ASSERT_TRUE(errors_.WaitFor(1, 40s));
  const auto waited = Clock::now() - started;
  EXPECT_EQ(errors_.Lines()[0], kPrefix + url + ": Read timed out");
  EXPECT_GE(waited, 9s);  // it was the time-out, not an early failure
  ASSERT_TRUE(plain_->WaitForRequests(1));
  EXPECT_EQ(plain_->Paths()[0], "/ok?next");
}

// The read time-out also covers a TLS handshake the server never answers.
TEST_F(HttpAlarmTest, SilentTlsHandshakeTimesOut) {
  SilentListener silent;
  TIdHTTPEx http(1500, true);
  const auto started = Clock::now();
  try {
    http.Get("https://127.0.0.1:" + std::to_string(silent.Port()) + "/alarm");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Read timed out");
  }
  EXPECT_GE(Clock::now() - started, 1400ms);
}

// A URL queued between the worker's last look at the empty list and the start of its sleep
// is called at once, not after the 60 s idle wait.
TEST_F(HttpAlarmTest, UrlQueuedJustBeforeTheWaitIsNotHeldBack) {
  HttpAlarmWorker worker(errors_.Sink());
  std::atomic<int> idle{0};
  const std::string url = plain_->Url("http", "/ok?late");
  worker.SetIdleHook([&] {
    if (idle.fetch_add(1) == 0) {
      worker.Queue(url);
    }
  });
  worker.Start();
  EXPECT_TRUE(plain_->WaitForRequests(1, 30s)) << "the call waited for the idle time-out";
  EXPECT_TRUE(WaitUntil([&] { return idle.load() >= 2; }, 10s));
}

// Stop while the worker sleeps wakes it and returns without waiting out the 60 s; URLs that
// are still queued are dropped.
TEST_F(HttpAlarmTest, StopWhileIdleReturnsPromptly) {
  HttpAlarmWorker worker(errors_.Sink());
  std::atomic<int> idle{0};
  worker.SetIdleHook([&] { idle.fetch_add(1); });
  worker.Start();
  ASSERT_TRUE(WaitUntil([&] { return idle.load() >= 1; }, 10s));
  std::this_thread::sleep_for(100ms);  // asleep by now
  const auto started = Clock::now();
  worker.Stop();
  EXPECT_LT(Clock::now() - started, 30s);
  EXPECT_FALSE(worker.Running());
  worker.Queue(plain_->Url("http", "/ok?never"));
  worker.Stop();
  worker.Start();
  std::this_thread::sleep_for(300ms);
  worker.Stop();
  EXPECT_TRUE(plain_->Requests().empty());
}

TEST(HttpAlarmUrlForLog, HidesOnlyThePassword) {
  struct Case {
    std::string url;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"http://host/a", "http://host/a"},
      {"http://user:pw@host:81/a?b=c", "http://user:***@host:81/a?b=c"},
      {"https://user@host/a", "https://user@host/a"},
      {"http://u:p:q@w@host/", "http://u:***@host/"},
      {"http://host/path@x:y", "http://host/path@x:y"},
      {"host:8080/a@b", "host:8080/a@b"},
      {"mailto:alarm@host", "mailto:alarm@host"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpAlarmWorker::UrlForLog(c.url), c.logged) << c.url;
  }
}

}  // namespace
}  // namespace velloran::alarms
