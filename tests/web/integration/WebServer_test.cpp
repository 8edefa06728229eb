// The web server frame against real HTTP over loopback: each test starts the server on a free
// port of 127.0.0.1 with its own built-in file list and override folder. The web service and
// the remote commands do not exist yet; a recording dispatch stands in for them (it only notes
// what reached it), so these tests check which requests the frame hands on.
#include "web/WebServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "support/RawHttp.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "web/HashWebPassword.h"
#include "web/WebAnswers.h"

namespace velloran::web {
namespace {

namespace fs = std::filesystem;
using test::HttpGet;
using test::RawRequest;

const unsigned char kIndex[] = "<html>built-in index</html>";
const unsigned char kApp[] = "export const x = 1;";
const unsigned char kStyle[] = "body{}";

class RecordingDispatch : public IWebDispatch {
 public:
  void ExecuteCommand(const THttpRequest& request, THttpResponse& response,
                      TAccessLevel level) override {
    Note("execute " + request.document + " " + request.Param("command") + " level " +
         std::to_string(static_cast<int>(level)));
    if (request.Param("command") == "FAIL") {
      response.contentType = "text/plain";
      response.SetStream(std::make_unique<TMemoryBodyStream>(kApp, sizeof kApp - 1));
      throw Error("Command failed");
    }
    SendText(response, "OK");
  }
  bool HandleWebService(const THttpRequest& request, THttpResponse& response,
                        TAccessLevel) override {
    Note("service " + request.document);
    if (request.document == "/ws/slots") {
      auto list = TPersistentArray::Create();
      list->Add(TPersistentNode::String("a/b"));
      SendJSON(response, *list);
      return true;
    }
    if (request.document == "/ws/kept") {
      // What a route answers from what it keeps, when it keeps it ("kept=yes").
      Note(request.fromMemoryOnly ? "from memory" : "on the pool");
      if (request.fromMemoryOnly && request.Param("kept") != "yes") {
        response.AnswerOnPool();
        return true;
      }
      SendText(response, request.fromMemoryOnly ? "memory" : "pool");
      return true;
    }
    return false;
  }
  bool AnswersAtOnce(const THttpRequest& request) const override {
    return request.document == "/ws/kept";
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class WebServerTest : public ::testing::Test {
 protected:
  WebServerTest()
      : files_({{"/index.html", WebResourceName("/index.html"), kIndex, sizeof kIndex - 1},
                {"/app.js", WebResourceName("/app.js"), kApp, sizeof kApp - 1},
                {"/css/style.css", WebResourceName("/css/style.css"), kStyle, sizeof kStyle - 1}}) {
    folder_ = dir_.Path() / "resources" / "web";
    fs::create_directories(folder_);
    std::ofstream(dir_.Path() / "secret.txt") << "secret";
    settings_.port = "127.0.0.1:0";
    settings_.adminUser = "admin";
    settings_.adminPasswordHash = HashWebPassword("secret");
    settings_.readOnlyUser = "reader";
    settings_.readOnlyPasswordHash = HashWebPassword("view");
  }
  ~WebServerTest() override {
    if (server_) {
      server_->Stop();
    }
    SetClock(nullptr);
  }

  void StartServer(TAccessLevel anonymous = TAccessLevel::alNone) {
    TWebServerOptions options;
    options.overrideFolder = folder_.string();
    options.files = &files_;
    options.limits = limits_;
    options.throttle = throttle_;
    options.logLimits = logLimits_;
    server_ = std::make_unique<TWebServer>(
        options,
        [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(logMutex_);
          log_.push_back(line);
        },
        &dispatch_);
    settings_.anonymousAccess = anonymous;
    server_->Start(settings_);
    ASSERT_TRUE(server_->Active());
    port_ = server_->Port();
    ASSERT_NE(port_, 0);
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }

  test::TempDir dir_;
  fs::path folder_;
  TWebFileList files_;
  TWebServerSettings settings_;
  THttpServerLimits limits_;
  TLoginThrottleSettings throttle_;
  TRequestLogLimits logLimits_;
  RecordingDispatch dispatch_;
  std::unique_ptr<TWebServer> server_;
  uint16_t port_ = 0;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(WebServerTest, RootRedirectsAndBuiltInFilesAreServed) {
  StartServer(TAccessLevel::alReadOnly);
  const auto root = HttpGet(port_, "/");
  EXPECT_EQ(root.status, 302);
  EXPECT_EQ(root.Header("location"), "/index.html");
  EXPECT_EQ(root.Header("connection"), "close");
  EXPECT_EQ(root.Header("content-length"), "0");

  const auto page = HttpGet(port_, "/INDEX.HTML");  // the list ignores letter case
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<html>built-in index</html>");
  EXPECT_EQ(page.Header("content-type"), "text/html");
  EXPECT_EQ(page.Header("content-disposition"), "");

  const auto script = HttpGet(port_, "/app.js?v=2");
  EXPECT_EQ(script.Header("content-type"), "text/javascript");
  EXPECT_EQ(script.body, "export const x = 1;");

  // A path with ".." is not looked up in the override folder but still among the built-ins.
  const auto dotted = HttpGet(port_, "/css/../css/style.css");
  EXPECT_EQ(dotted.status, 404);
  std::ofstream(folder_ / "style.css") << "override";
  EXPECT_EQ(HttpGet(port_, "/css/style.css").body, "body{}");

  const auto head = HttpGet(port_, "/index.html", "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), "0");
  EXPECT_EQ(head.body, "");
}

TEST_F(WebServerTest, OverrideFolderBeatsTheBuiltInFile) {
  std::ofstream(folder_ / "index.html") << "<html>override</html>";
  fs::create_directories(folder_ / "fonts");
  std::ofstream(folder_ / "fonts" / "a.woff2") << "font";
  StartServer(TAccessLevel::alAdmin);
  const auto page = HttpGet(port_, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<html>override</html>");
  EXPECT_EQ(page.Header("content-type"), "text/html");
  EXPECT_EQ(page.Header("content-disposition"), "inline");
  EXPECT_EQ(page.Header("content-length"), "21");
  EXPECT_EQ(HttpGet(port_, "/fonts/a.woff2").Header("content-type"), "font/woff2");
  EXPECT_EQ(HttpGet(port_, "/app.js").body, "export const x = 1;");  // not overridden
}

TEST_F(WebServerTest, TraversalNeverLeavesTheOverrideFolder) {
  fs::create_directories(dir_.Path() / "outside");
  std::ofstream(dir_.Path() / "outside" / "data.txt") << "secret";
  fs::create_directory_symlink(dir_.Path() / "outside", folder_ / "link");
  fs::create_symlink(dir_.Path() / "secret.txt", folder_ / "file.txt");
  std::ofstream(folder_ / "ok.txt") << "fine";
  StartServer(TAccessLevel::alAdmin);
  for (const char* target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/%2e%2e/secret.txt",
        "/%252e%252e/secret.txt", "/..%2fsecret.txt", "/..%5csecret.txt", "/..\\secret.txt",
        "/link/data.txt", "/file.txt", "/./../secret.txt", "//../secret.txt",
        "/ok.txt/../../secret.txt", "/ok.txt%00/../../secret.txt"}) {
    const auto reply = HttpGet(port_, target);
    EXPECT_TRUE(reply.received) << target;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    EXPECT_EQ(reply.status, 404) << target;
  }
  EXPECT_EQ(HttpGet(port_, "/ok.txt").body, "fine");
}

TEST_F(WebServerTest, AuthenticationLevels) {
  StartServer(TAccessLevel::alNone);
  for (const char* target : {"/index.html", "/ws/slots", "/missing"}) {
    const auto reply = HttpGet(port_, target);
    EXPECT_EQ(reply.status, 401) << target;
    EXPECT_EQ(reply.Header("www-authenticate"), "Basic realm=\"Sondrel Velloran\"") << target;
  }
  EXPECT_EQ(HttpGet(port_, "/index.html", "admin:secret").status, 200);
  EXPECT_EQ(HttpGet(port_, "/index.html", "reader:view").status, 200);
  EXPECT_EQ(HttpGet(port_, "/index.html", "admin:view").status, 401);
  EXPECT_EQ(HttpGet(port_, "/index.html", "Admin:secret").status, 401);  // exact user name
  EXPECT_EQ(HttpGet(port_, "/ws/slots", "reader:view").body, "[\"a\\/b\"]");
  EXPECT_EQ(HttpGet(port_, "/ws/slots", "reader:view").Header("content-type"), "application/json");
  EXPECT_TRUE(dispatch_.Calls().size() == 2);  // nothing reached the dispatch before log-in
}

TEST_F(WebServerTest, WrongCredentialsAreRefusedEvenWithAnonymousAdmin) {
  StartServer(TAccessLevel::alAdmin);
  EXPECT_EQ(HttpGet(port_, "/index.html").status, 200);
  for (int i = 0; i < 5; ++i) {  // within the free failures: always 401
    const auto reply = HttpGet(port_, "/index.html", "admin:wrong");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.Header("www-authenticate"), "Basic realm=\"Sondrel Velloran\"");
  }
  EXPECT_EQ(HttpGet(port_, "/index.html", "admin:secret").status, 200);
}

TEST_F(WebServerTest, SameUserNameTriesTheReadOnlyPasswordAfterTheAdminOne) {
  settings_.readOnlyUser = "admin";
  StartServer();
  EXPECT_EQ(HttpGet(port_, "/execute?command=X", "admin:view").status, 404);  // read-only
  EXPECT_EQ(HttpGet(port_, "/execute?command=X", "admin:secret").body, "OK");
}

TEST_F(WebServerTest, EmptyStoredHashClosesTheAccount) {
  settings_.adminPasswordHash = "";
  settings_.readOnlyPasswordHash = HashWebPassword("");
  StartServer();
  EXPECT_EQ(HttpGet(port_, "/index.html", "admin:").status, 401);
  EXPECT_EQ(HttpGet(port_, "/index.html", "reader:").status, 200);  // empty password set
}

TEST_F(WebServerTest, CommandPathsAndTheirRights) {
  StartServer();
  EXPECT_EQ(HttpGet(port_, "/execute?Command=SLOT+1+START", "admin:secret").body, "OK");
  EXPECT_EQ(HttpGet(port_, "/ws/execute?command=A", "reader:view").body, "OK");
  // Read-only on "/execute": GET falls through to the web service (404), POST is an empty 200.
  EXPECT_EQ(HttpGet(port_, "/execute?command=B", "reader:view").status, 404);
  const std::string auth = "Authorization: Basic " + Base64Encode("reader:view") + "\r\n";
  const auto post = RawRequest(port_, "POST /execute HTTP/1.1\r\nHost: x\r\n" + auth +
                                          "Content-Type: application/x-www-form-urlencoded\r\n"
                                          "Content-Length: 9\r\n\r\ncommand=C");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "");
  // A form body's parameters, names ignoring case.
  const std::string admin = "Authorization: Basic " + Base64Encode("admin:secret") + "\r\n";
  const auto form =
      RawRequest(port_, "POST /execute HTTP/1.1\r\nHost: x\r\n" + admin +
                            "Content-Type: application/x-www-form-urlencoded; charset=UTF-8"
                            "\r\nContent-Length: 14\r\n\r\nCOMMAND=D+%2B1");
  EXPECT_EQ(form.body, "OK");
  // POST elsewhere: empty 200, nothing dispatched.
  const auto other = RawRequest(
      port_, "POST /index.html HTTP/1.1\r\nHost: x\r\n" + admin + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "");

  const std::vector<std::string> expected = {"execute /execute SLOT 1 START level 1",
                                             "execute /ws/execute A level 2", "service /execute",
                                             "execute /execute D +1 level 1"};
  EXPECT_EQ(dispatch_.Calls(), expected);
}

TEST_F(WebServerTest, FailuresAnswer500WithTheMessage) {
  StartServer(TAccessLevel::alAdmin);
  const auto reply = HttpGet(port_, "/execute?command=FAIL");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Command failed");  // the stream chosen before is not sent
  EXPECT_EQ(reply.Header("content-type"), "text/plain");
  const auto missing = HttpGet(port_, "/nothing/here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found");
  EXPECT_EQ(missing.Header("content-type"), "text/html; charset=UTF-8");
}

TEST_F(WebServerTest, OtherMethodsNeedNoCredentialsAndAreLogged) {
  StartServer(TAccessLevel::alNone);
  for (const char* method : {"PUT", "DELETE", "OPTIONS"}) {
    const auto reply = HttpGet(port_, "/ws/slots", "", method);
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(reply.body, "") << method;
    EXPECT_EQ(reply.Header("content-length"), "0") << method;
  }
  // A body is never read for them, however large it is announced.
  const auto put =
      RawRequest(port_, "PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n");
  EXPECT_EQ(put.status, 200);
  const std::vector<std::string> expected = {"PUT", "DELETE", "OPTIONS", "PUT"};
  EXPECT_EQ(Log(), expected);
  EXPECT_TRUE(dispatch_.Calls().empty());
}

TEST_F(WebServerTest, OversizedRequestsAreRefused) {
  limits_.maxBodyBytes = 1024;
  limits_.connectionMemoryBytes = 8 * 1024;
  StartServer(TAccessLevel::alAdmin);
  const auto big = RawRequest(port_,
                              "POST /execute HTTP/1.1\r\nHost: x\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: 1025\r\n\r\n" +
                                  std::string(1025, 'a'));
  EXPECT_EQ(big.status, 413);
  // A Content-Length that is no number, or one beyond 64 bits, is refused by libmicrohttpd
  // itself before the request reaches us. (Its 0.9.75 sends the header block of that answer
  // twice; only the status is reliable, and the handler must not run.)
  for (const auto& [length, status] :
       {std::pair{"abc", 400}, std::pair{"99999999999999999999999", 413}}) {
    const auto reply = RawRequest(port_, std::string("POST /execute HTTP/1.1\r\nHost: x\r\n") +
                                             "Content-Length: " + length + "\r\n\r\n");
    EXPECT_EQ(reply.status, status) << length << ": " << reply.raw;
  }
  // A chunked body longer than the limit ends the connection without an answer.
  std::string chunked = "POST /execute HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 4; ++i) {
    chunked += "200\r\n" + std::string(512, 'b') + "\r\n";
  }
  chunked += "0\r\n\r\n";
  EXPECT_NE(RawRequest(port_, chunked).status, 200);
  // Headers beyond the connection memory.
  const auto header = RawRequest(port_, "GET /index.html HTTP/1.1\r\nHost: x\r\nX-Big: " +
                                            std::string(16 * 1024, 'h') + "\r\n\r\n");
  EXPECT_TRUE(header.status == 431 || header.status == 413 || header.status == 400 ||
              !header.received)
      << header.statusLine;
  EXPECT_TRUE(dispatch_.Calls().empty());
  EXPECT_EQ(HttpGet(port_, "/index.html").status, 200);  // the server lives on
}

TEST_F(WebServerTest, SlowSenderIsCutAtTheRequestTimeOut) {
  auto clock = std::make_shared<ManualClock>();
  SetClock(clock);
  limits_.requestTimeoutMs = 5000;
  StartServer(TAccessLevel::alAdmin);
  const int fd = test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(test::SendAll(fd, "GET /index.html HTTP/1.1\r\nHost: x\r\n"));  // unfinished
  // The time-out counts from the moment the server took the connection.
  while (server_->ConnectionCount() == 0) {
    std::this_thread::yield();
  }
  clock->Advance(4000);
  ASSERT_TRUE(test::SendAll(fd, "X-Slow: 1\r\n"));  // still trickling in
  clock->Advance(1001);
  EXPECT_TRUE(test::WaitForClose(fd));  // cut without an answer, before the safety time-out
  ::close(fd);
  // A complete request is not affected by the watchdog.
  EXPECT_EQ(HttpGet(port_, "/index.html").status, 200);
}

TEST_F(WebServerTest, StartFailuresAndRestart) {
  StartServer(TAccessLevel::alAdmin);
  // The same port again: in use.
  TWebServerOptions options;
  options.files = &files_;
  TWebServer second(options, nullptr);
  TWebServerSettings busy = settings_;
  busy.port = "127.0.0.1:" + std::to_string(port_);
  EXPECT_THROW(second.Start(busy), Error);
  EXPECT_FALSE(second.Active());
  busy.port = "203.0.113.7:0";  // not an address of this machine
  EXPECT_THROW(second.Start(busy), Error);
  busy.port = "no-such-host.invalid:0";
  EXPECT_THROW(second.Start(busy), Error);
  EXPECT_FALSE(second.Active());
  busy.port = "localhost:0";  // a name: looked up on a thread of its own
  second.Start(busy);
  EXPECT_TRUE(second.Active());
  second.Stop();

  server_->Start(settings_);  // running: nothing happens
  EXPECT_EQ(server_->Port(), port_);
  server_->Stop();
  EXPECT_FALSE(server_->Active());
  EXPECT_FALSE(HttpGet(port_, "/index.html").received);
  server_->Start(settings_);
  ASSERT_TRUE(server_->Active());
  EXPECT_EQ(HttpGet(server_->Port(), "/index.html").status, 200);
}

// Hostile requests against the running server, each case its own row where the cases share a
// shape. A browser's requests are written out by hand with the headers it sends.

std::string Basic(const std::string& userPassword) {
  return "Authorization: Basic " + Base64Encode(userPassword) + "\r\n";
}

TEST_F(WebServerTest, CommandsFromAnotherSiteAreRefused) {
  logLimits_.linesPerPeriod = 100;
  const std::string kBrowserAgent =
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/156.0.0.0 Safari/537.36\r\n";
  StartServer();
  const std::string self = "http://127.0.0.1:" + std::to_string(port_);
  struct Row {
    const char* name;
    bool post;
    std::string headers;
    int status;
  };
  const Row rows[] = {
      {"GET, Origin of another site", false, "Origin: http://evil.example\r\n", 403},
      {"GET, Referer of another site", false, "Referer: http://evil.example/page\r\n", 403},
      {"GET, Origin null", false, "Origin: null\r\n", 403},
      {"GET, Sec-Fetch-Site cross-site", false, "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET, another port of this host", false, "Origin: http://127.0.0.1:1\r\n", 403},
      {"POST, Origin of another site", true, "Origin: http://evil.example\r\n", 403},
      {"POST, Origin null", true, "Origin: null\r\n", 403},
      {"POST, Referer of another site", true, "Referer: http://evil.example/\r\n", 403},
      {"POST, Sec-Fetch-Site cross-site", true, "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET, same origin", false, "Origin: " + self + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"POST, same origin (the status page)", true,
       "Origin: " + self + "\r\nReferer: " + self + "/status.html\r\n", 200},
      {"GET, scriptless (curl)", false, "", 200},
      {"POST, scriptless", true, "", 200},
      {"GET, curl's own headers", false, "User-Agent: curl/7.88.1\r\nAccept: */*\r\n", 200},
      // A browser at a LAN address sends no Origin, Referer or Sec-Fetch-* for an image of a
      // foreign page with referrerpolicy="no-referrer"; its User-Agent gives it away.
      {"GET, browser without proof (image)", false, kBrowserAgent + "Accept: image/webp,*/*\r\n",
       403},
      {"GET, browser navigation without proof", false,
       kBrowserAgent + "Upgrade-Insecure-Requests: 1\r\n", 403},
      {"POST, browser text/plain form without proof", true, kBrowserAgent, 403},
      {"POST, browser from the status page", true,
       kBrowserAgent + "Origin: " + self + "\r\nReferer: " + self + "/status.html\r\n", 200},
  };
  int accepted = 0;
  int refused = 0;
  for (const Row& row : rows) {
    const std::string head =
        std::string(row.post ? "POST /execute" : "GET /execute?command=SLOT+1+STOP") +
        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + Basic("admin:secret") +
        row.headers;
    const std::string request = row.post ? head +
                                               "Content-Type: application/x-www-form-urlencoded\r\n"
                                               "Content-Length: 19\r\n\r\ncommand=SLOT+1+STOP"
                                         : head + "\r\n";
    const auto reply = RawRequest(port_, request);
    EXPECT_EQ(reply.status, row.status) << row.name;
    (row.status == 200 ? accepted : refused)++;
  }
  EXPECT_EQ(dispatch_.Calls().size(), static_cast<size_t>(accepted));
  int refusedLines = 0;
  int commandLines = 0;
  for (const std::string& line : Log()) {
    refusedLines += line.find("from another site refused") != std::string::npos ||
                    line.find("from a browser refused") != std::string::npos;
    commandLines += line == "Web command SLOT 1 STOP by admin from 127.0.0.1";
  }
  EXPECT_EQ(refusedLines, refused);
  EXPECT_EQ(commandLines, accepted);
  // Reading is not a command: a foreign page cannot read the answer anyway (no CORS headers).
  EXPECT_EQ(RawRequest(port_, "GET /ws/slots HTTP/1.1\r\nHost: x\r\nOrigin: null\r\n" +
                                  Basic("reader:view") + "\r\n")
                .status,
            200);
}

TEST_F(WebServerTest, AnonymousAccessOnlyUnderThisMachinesNames) {
  settings_.hostNames = "recorder.station.example";
  StartServer(TAccessLevel::alAdmin);
  const std::string port = ":" + std::to_string(port_);
  struct Row {
    std::string host;
    std::string credentials;
    int status;
  };
  const Row rows[] = {
      {"localhost" + port, "", 200},
      {"127.0.0.1" + port, "", 200},
      {"recorder.station.example" + port, "", 200},
      {"RECORDER.station.example.", "", 200},
      {"rebinding.evil.example" + port, "", 403},  // a foreign name resolved to this machine
      {"rebinding.evil.example" + port, "reader:view", 200},  // a log-in is no rebinding
  };
  for (const Row& row : rows) {
    const auto reply = RawRequest(
        port_, "GET /index.html HTTP/1.1\r\nHost: " + row.host + "\r\n" +
                   (row.credentials.empty() ? std::string() : Basic(row.credentials)) + "\r\n");
    EXPECT_EQ(reply.status, row.status) << row.host << " " << row.credentials;
  }
  // Commands too, of course.
  EXPECT_EQ(RawRequest(port_,
                       "GET /ws/execute?command=SLOT+1+STOP HTTP/1.1\r\nHost: "
                       "evil.example\r\n\r\n")
                .status,
            403);
  EXPECT_TRUE(dispatch_.Calls().empty());
}

TEST_F(WebServerTest, UnknownMethodsCannotFloodOrEscapeTheLog) {
  StartServer();
  const std::string hostile = "\x1B]0;pwned\x07\x1B[2J" + std::string(32 * 1024 - 200, 'M');
  EXPECT_EQ(RawRequest(port_, hostile + " / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < 2500; ++i) {
        RawRequest(port_, "X" + std::to_string(t * 2500 + i) + " / HTTP/1.1\r\nHost: x\r\n\r\n");
      }
    });
  }
  for (std::thread& sender : senders) {
    sender.join();
  }
  server_->Stop();  // the count of what was left out comes at the latest now
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "\\x1B]0;pwned\\x07\\x1B[2J" + std::string(64 - 14, 'M') + "...");
  EXPECT_LE(log.size(), 6u);
  for (const std::string& line : log) {
    EXPECT_LE(line.size(), 80u);
    EXPECT_EQ(line.find('\x1B'), std::string::npos);
  }
  EXPECT_EQ(log.back(), "9996 more request lines from 127.0.0.1 not logged");
}

TEST_F(WebServerTest, GuessesAreRefusedWhileTheAccountIsClosed) {
  auto clock = std::make_shared<ManualClock>();
  SetClock(clock);
  throttle_.freeFailures = 3;
  throttle_.firstDelayMs = 4000;
  StartServer();
  // Guesses whose connection is dropped without reading the answer still count: each client
  // waits only until the server has taken its request (an answer is on its way), then hangs
  // up without reading it.
  for (int i = 0; i < 4; ++i) {
    const int fd = test::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::SendAll(fd, "GET /index.html HTTP/1.1\r\nHost: x\r\n" +
                                      Basic("admin:guess" + std::to_string(i)) + "\r\n"));
    pollfd answered{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&answered, 1, 30000), 1);
    ::close(fd);
  }
  // From now on even the right password is refused unchecked, with the time to wait.
  test::RawHttpReply closed;
  EXPECT_TRUE(test::WaitUntil([&] {
    closed = HttpGet(port_, "/index.html", "admin:secret");
    return closed.status == 429;
  }));
  EXPECT_EQ(closed.Header("retry-after"), "4");
  // Interleaved good log-ins to the read-only account neither fail nor reopen the admin one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(HttpGet(port_, "/index.html", "reader:view").status, 200);
    EXPECT_EQ(HttpGet(port_, "/index.html", "admin:guess").status, 429);
  }
  clock->Advance(4000);
  EXPECT_EQ(HttpGet(port_, "/index.html", "admin:secret").status, 200);
  EXPECT_EQ(HttpGet(port_, "/index.html", "admin:guess").status, 401);  // counts afresh
}

TEST_F(WebServerTest, InterleavedReadOnlyLoginsDoNotResetTheAdminCount) {
  throttle_.freeFailures = 2;
  throttle_.firstDelayMs = 60000;
  StartServer();
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    statuses.push_back(HttpGet(port_, "/index.html", "reader:view").status);
    statuses.push_back(HttpGet(port_, "/index.html", "admin:guess").status);
  }
  const std::vector<int> expected = {200, 401, 200, 401, 200, 401, 200, 429};
  EXPECT_EQ(statuses, expected);
}

TEST_F(WebServerTest, SlowConnectionsLeaveOthersTheirAnswers) {
  auto clock = std::make_shared<ManualClock>();  // no time-out fires here: only the share
  SetClock(clock);
  limits_.maxConnections = 32;
  limits_.maxConnectionsPerAddress = 8;
  limits_.maxPendingPerAddress = 2;
  limits_.maxPending = 16;
  StartServer(TAccessLevel::alReadOnly);
  // Four other "machines" open every connection they may and never finish a request.
  std::vector<int> slow;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 8; ++i) {
      const int fd = test::ConnectLoopback(port_, source);
      ASSERT_GE(fd, 0) << source;
      test::SendAll(fd, "GET /index.html HTTP/1.1\r\nHost: x\r\n");
      slow.push_back(fd);
    }
  }
  // Every place is taken. Once they have waited a while (well within the head time-out), the
  // oldest waiting connections beyond the share are cut.
  ASSERT_TRUE(test::WaitUntil([this] { return server_->ConnectionCount() == 32; }));
  clock->Advance(1000);
  EXPECT_TRUE(test::WaitUntil([this] { return server_->ConnectionCount() <= 8; }));
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    answered += HttpGet(port_, "/index.html").status == 200;
  }
  EXPECT_EQ(answered, 20);
  for (int fd : slow) {
    ::close(fd);
  }
}

TEST_F(WebServerTest, UnfinishedRequestHeadIsCutAtTheHeadTimeOut) {
  auto clock = std::make_shared<ManualClock>();
  SetClock(clock);
  limits_.headTimeoutMs = 2000;
  limits_.requestTimeoutMs = 30000;
  StartServer(TAccessLevel::alAdmin);
  const int fd = test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(test::SendAll(fd, "GET /index.html HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(test::WaitUntil([this] { return server_->ConnectionCount() == 1; }));
  clock->Advance(1999);
  ASSERT_TRUE(test::SendAll(fd, "X-Slow: 1\r\n"));  // trickling does not extend the head's time
  clock->Advance(2);
  EXPECT_TRUE(test::WaitForClose(fd));
  ::close(fd);
  EXPECT_EQ(HttpGet(port_, "/index.html").status, 200);
}

TEST_F(WebServerTest, PasswordsStoredByOlderVersionsLogIn) {
  // "été€": the admin hash over its Windows-1252 bytes (older versions), the read-only hash
  // over its UTF-8 bytes (stored by this program before).
  settings_.adminPasswordHash = "473418C6053192930921180F8FE02590";
  settings_.readOnlyPasswordHash = HashWebPasswordUtf8("\xC3\xA9t\xC3\xA9\xE2\x82\xAC");
  StartServer();
  EXPECT_EQ(HttpGet(port_, "/index.html", "admin:\xC3\xA9t\xC3\xA9\xE2\x82\xAC").status, 200);
  EXPECT_EQ(HttpGet(port_, "/index.html", "reader:\xC3\xA9t\xC3\xA9\xE2\x82\xAC").status, 200);
  EXPECT_EQ(HttpGet(port_, "/index.html", "admin:ete").status, 401);
}

}  // namespace
}  // namespace velloran::web

namespace velloran::web {
namespace {

TEST_F(WebServerTest, AnAnswerFromMemoryGoesToThePoolWhenTheMemoryDoesNotHoldIt) {
  StartServer();
  struct Case {
    const char* target;
    const char* body;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"/ws/kept?kept=yes", "memory", {"service /ws/kept", "from memory"}},
      {"/ws/kept?kept=no",
       "pool",
       {"service /ws/kept", "from memory", "service /ws/kept", "on the pool"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    const auto answer = HttpGet(port_, c.target, "reader:view");
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
    const std::vector<std::string> calls = dispatch_.Calls();
    ASSERT_EQ(calls.size(), seen + c.calls.size()) << c.target;
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(seen), calls.end()),
        c.calls)
        << c.target;
    seen = calls.size();
  }
}

}  // namespace
}  // namespace velloran::web
