// The pieces of the web server frame that need no socket: port field rules, the MIME table,
// the built-in file list's names, the override folder's containment, the log-in slow-down and
// the header safety of answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Error.h"
#include "support/TempDir.h"
#include "web/HashWebPassword.h"
#include "web/HttpResponse.h"
#include "web/LoginThrottle.h"
#include "web/MimeTable.h"
#include "web/OverrideFolder.h"
#include "web/RequestLogLimiter.h"
#include "web/RequestOrigin.h"
#include "web/WebFileList.h"
#include "web/WebServer.h"

namespace velloran::web {
namespace {

namespace fs = std::filesystem;

TEST(WebFrameTest, PortFieldRules) {
  struct Case {
    const char* text;
    const char* address;
    int port;
    int defaultAfter;
  };
  // The default port starts at 5252 for each case.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, 5252},
      {"8080", "", 8080, 8080},
      {"abc", "", 5252, 5252},
      {"", "", 5252, 5252},
      {":8081", "", 8081, 5252},
      {"[::1]:8082", "[::1]", 8082, 5252},
      {"a:b:8083", "a:b", 8083, 5252},  // the last colon splits
      {" 8084 ", "", 8084, 8084},
      {"$1F90", "", 8080, 8080},       // the configuration file's hexadecimal form
      {"host:8085x", "", 5252, 5252},  // no match, no integer: the default stays
  };
  for (const Case& c : cases) {
    int defaultPort = kDefaultWebPort;
    const THttpBinding binding = TWebServer::BindingForPortField(c.text, defaultPort);
    EXPECT_EQ(binding.address, c.address) << c.text;
    EXPECT_EQ(binding.port, c.port) << c.text;
    EXPECT_EQ(defaultPort, c.defaultAfter) << c.text;
  }
  for (const char* bad : {"host:99999999999", "host:65536", "70000", "-1"}) {
    int defaultPort = kDefaultWebPort;
    EXPECT_THROW(TWebServer::BindingForPortField(bad, defaultPort), Error) << bad;
    EXPECT_EQ(defaultPort, kDefaultWebPort) << bad;
  }
}

TEST(WebFrameTest, MimeTable) {
  struct Case {
    const char* file;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/A.HTM", "text/html"},
      {"/css/site.css", "text/css"},
      {"/app.js", "text/javascript"},
      {"/logo.png", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/f.ttf", "font/ttf"},
      {"rec.mp3", "audio/mpeg"},
      {"rec.MP2", "audio/mpeg"},
      {"rec.ogg", "audio/ogg"},
      {"rec.wav", "audio/wav"},
      {"noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MimeTypeForFile(c.file), c.type) << c.file;
  }
  TMimeTable::Instance().Register(".aacp", "audio/aacp");
  EXPECT_EQ(MimeTypeForFile("rec.AACP"), "audio/aacp");
}

TEST(WebFrameTest, FileListNamesAndCaseInsensitiveLookup) {
  EXPECT_EQ(WebResourceName("/app.js"), "web___app__js");
  EXPECT_EQ(WebResourceName("/assets/js/jquery-3.3.1.min.js"),
            "web___assets___js___jquery_3__3__1__min__js");
  static const unsigned char kPage[] = "<html></html>";
  const TWebFileList list({{"/index.html", WebResourceName("/index.html"), kPage, 13}});
  ASSERT_NE(list.Find("/INDEX.HTML"), nullptr);
  EXPECT_EQ(list.Find("/INDEX.HTML")->resourceName, "web___index__html");
  EXPECT_EQ(list.Find("/index.htm"), nullptr);
  EXPECT_EQ(list.AsText(), "/index.html=web___index__html\r\n");
  // Every built-in entry follows the name rule and has its bytes.
  for (const TWebFile& file : TWebFileList::BuiltIn().Files()) {
    EXPECT_EQ(file.resourceName, WebResourceName(file.path));
    EXPECT_TRUE(file.data != nullptr);
  }
}

TEST(WebFrameTest, OverrideFolderNeverLeftByTraversal) {
  test::TempDir dir;
  const fs::path root = dir.Path() / "resources" / "web";
  fs::create_directories(root / "sub");
  fs::create_directories(dir.Path() / "outside");
  std::ofstream(root / "index.html") << "override";
  std::ofstream(root / "sub" / "page.html") << "sub";
  std::ofstream(dir.Path() / "secret.txt") << "secret";
  std::ofstream(dir.Path() / "outside" / "secret.txt") << "secret";
  fs::create_directory_symlink(dir.Path() / "outside", root / "linkdir");
  fs::create_symlink(dir.Path() / "secret.txt", root / "linkfile.txt");
  fs::create_symlink(root / "index.html", root / "alias.html");  // stays inside
  const std::string folder = root.string();

  struct Case {
    const char* document;
    const char* expected;  // file name inside the folder, "" for none
  };
  const Case cases[] = {
      {"/index.html", "index.html"},
      {"/sub/page.html", "sub/page.html"},
      {"//sub/./page.html", "sub/page.html"},
      {"/alias.html", "index.html"},
      {"/../secret.txt", ""},
      {"/sub/../../secret.txt", ""},
      {"/..\\..\\secret.txt", ""},
      {"/%2e%2e/secret.txt", ""},  // not decoded here: no such file
      {"/linkdir/secret.txt", ""},
      {"/linkfile.txt", ""},
      {"/sub", ""},  // a folder
      {"/missing.html", ""},
      {"", ""},
      {"relative.html", ""},
  };
  const std::string real = fs::canonical(root).string() + "/";
  for (const Case& c : cases) {
    const std::string found = ResolveOverrideFile(folder, c.document);
    EXPECT_EQ(found, *c.expected ? real + c.expected : std::string()) << c.document;
  }
  EXPECT_EQ(ResolveOverrideFile(std::string(), "/index.html"), "");
  EXPECT_EQ(ResolveOverrideFile((dir.Path() / "nothing").string(), "/index.html"), "");
}

TEST(WebFrameTest, FailedLoginsCloseTheAddressAndUserPair) {
  auto clock = std::make_shared<ManualClock>();
  SetClock(clock);
  TLoginThrottle throttle({/*freeFailures=*/2, /*firstDelayMs=*/100, /*maxDelayMs=*/1000,
                           /*forgetAfterMs=*/60000, /*maxEntries=*/2});
  const std::string a = "10.0.0.1";
  EXPECT_EQ(throttle.RecordFailure(a, "admin"), 0u);
  EXPECT_EQ(throttle.RecordFailure(a, "admin"), 0u);
  EXPECT_EQ(throttle.WaitBeforeAttempt(a, "admin"), 0u);
  EXPECT_EQ(throttle.RecordFailure(a, "admin"), 100u);
  EXPECT_EQ(throttle.WaitBeforeAttempt(a, "admin"), 100u);  // closed: refused before checking
  clock->Advance(40);
  EXPECT_EQ(throttle.WaitBeforeAttempt(a, "admin"), 60u);
  // A good log-in to another account from the same address clears only its own pair.
  throttle.RecordSuccess(a, "reader");
  EXPECT_EQ(throttle.Failures(a, "admin"), 3);
  EXPECT_EQ(throttle.WaitBeforeAttempt(a, "reader"), 0u);
  clock->Advance(60);
  EXPECT_EQ(throttle.WaitBeforeAttempt(a, "admin"), 0u);
  EXPECT_EQ(throttle.RecordFailure(a, "admin"), 200u);
  for (int i = 0; i < 10; ++i) {
    throttle.RecordFailure(a, "admin");
  }
  EXPECT_EQ(throttle.RecordFailure(a, "admin"), 1000u);  // the ceiling
  throttle.RecordSuccess(a, "admin");
  EXPECT_EQ(throttle.WaitBeforeAttempt(a, "admin"), 0u);
  EXPECT_EQ(throttle.RecordFailure(a, "admin"), 0u);
  clock->Advance(60000);  // quiet for the forget time: starts afresh
  EXPECT_EQ(throttle.Failures(a, "admin"), 0);
  // The table stays bounded: a third pair pushes out the oldest.
  throttle.RecordFailure("10.0.0.2", "x");
  clock->Advance(1);
  throttle.RecordFailure("10.0.0.3", "x");
  clock->Advance(1);
  throttle.RecordFailure("10.0.0.4", "x");
  EXPECT_EQ(throttle.Failures("10.0.0.2", "x"), 0);
  EXPECT_EQ(throttle.Failures("10.0.0.4", "x"), 1);
  SetClock(nullptr);
}

TEST(WebFrameTest, UnauthenticatedLogLinesAreEscapedCappedAndLimited) {
  EXPECT_EQ(EscapeLogText("PUT"), "PUT");
  EXPECT_EQ(EscapeLogText("A\x1B[2J\r\nB\\\xC3\xA9"), "A\\x1B[2J\\x0D\\x0AB\\x5C\\xC3\\xA9");
  EXPECT_EQ(EscapeLogText(std::string(32 * 1024, 'X')), std::string(64, 'X') + "...");

  auto clock = std::make_shared<ManualClock>();
  SetClock(clock);
  TRequestLogLimiter limiter({/*linesPerPeriod=*/2, /*periodMs=*/1000, /*maxAddresses=*/8});
  std::vector<std::string> written;
  auto admit = [&](const std::string& address, const std::string& line) {
    for (const std::string& out : limiter.Admit(address, line)) {
      written.push_back(out);
    }
  };
  for (int i = 0; i < 100; ++i) {
    admit("10.0.0.1", "line " + std::to_string(i));
  }
  admit("10.0.0.2", "other");  // another address has its own allowance
  clock->Advance(1000);
  admit("10.0.0.1", "later");
  const std::vector<std::string> expected = {
      "line 0", "line 1", "other", "98 more request lines from 10.0.0.1 not logged", "later"};
  EXPECT_EQ(written, expected);
  admit("10.0.0.1", "x");
  admit("10.0.0.1", "y");
  EXPECT_EQ(limiter.Flush(true),
            std::vector<std::string>{"1 more request line from 10.0.0.1 not logged"});
  SetClock(nullptr);
}

TEST(WebFrameTest, OriginsOfCommandRequests) {
  using O = TCommandOrigin;
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    O origin;
  };
  const std::string host = "rec.example:5252";
  // What Chromium sends to a recorder at a LAN address for an element of another site's page
  // with referrerpolicy="no-referrer": no Origin, no Referer, no Sec-Fetch-* (not a secure
  // address); only its User-Agent and Accept, which no page can take off.
  const std::pair<std::string, std::string> browser{
      "User-Agent",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0"};
  const Case cases[] = {
      {{}, O::coScript},  // scripts send none of the headers
      {{{"Host", host}}, O::coScript},
      {{{"Host", host}, {"User-Agent", "curl/7.88.1"}, {"Accept", "*/*"}}, O::coScript},
      {{{"Host", host}, {"User-Agent", "Wget/1.21.3"}}, O::coScript},
      {{{"Host", host}, {"User-Agent", "python-requests/2.28.1"}}, O::coScript},
      {{{"Host", host}, {"Origin", "http://rec.example:5252"}}, O::coOwnPage},
      {{{"Host", host}, {"Origin", "HTTP://REC.EXAMPLE:5252"}}, O::coOwnPage},
      {{{"Host", host}, {"Origin", "http://evil.example"}}, O::coForeign},
      {{{"Host", host}, {"Origin", "http://rec.example:8080"}}, O::coForeign},  // another service
      {{{"Host", host}, {"Origin", "null"}}, O::coForeign},
      {{{"Host", host}, {"Origin", "garbage"}}, O::coForeign},
      {{{"Host", host}, {"Referer", "http://rec.example:5252/status.html"}}, O::coOwnPage},
      {{{"Host", host}, {"Referer", "http://evil.example/x?http://rec.example:5252/"}},
       O::coForeign},
      {{{"Host", host}, {"Referer", "http://rec.example:5252.evil.example/"}}, O::coForeign},
      {{{"Host", host}, {"Sec-Fetch-Site", "cross-site"}}, O::coForeign},
      {{{"Host", host}, {"Sec-Fetch-Site", "same-site"}}, O::coForeign},
      {{{"Host", host}, {"Sec-Fetch-Site", "same-origin"}}, O::coOwnPage},
      {{{"Host", host}, {"Sec-Fetch-Site", "none"}}, O::coOwnPage},  // typed into the address bar
      // A same-origin Origin does not outweigh a browser's own word that the page is foreign.
      {{{"Host", host}, {"Origin", "http://rec.example:5252"}, {"Sec-Fetch-Site", "cross-site"}},
       O::coForeign},
      // Behind a reverse proxy "Host" carries no port: the names alone are compared.
      {{{"Host", "rec.example"}, {"Origin", "https://rec.example"}}, O::coOwnPage},
      {{{"Host", "[::1]:5252"}, {"Origin", "http://[::1]:5252"}}, O::coOwnPage},
      // A browser without proof: every element and navigation a foreign page can make.
      {{{"Host", host}, browser, {"Accept", "image/avif,image/webp,*/*"}}, O::coUnproven},
      {{{"Host", host}, {"user-agent", "  Mozilla/5.0 (Windows NT 10.0)"}}, O::coUnproven},
      {{{"Host", host}, {"Upgrade-Insecure-Requests", "1"}}, O::coUnproven},
      {{{"Host", host}, {"sec-ch-ua-platform", "\"Linux\""}}, O::coUnproven},
      {{{"Host", host}, {"Sec-Fetch-Mode", "no-cors"}}, O::coUnproven},
      // ... and with proof it runs: the status page's POST carries its Origin.
      {{{"Host", host}, browser, {"Origin", "http://rec.example:5252"}}, O::coOwnPage},
      {{{"Host", host}, browser, {"Referer", "http://rec.example:5252/status.html"}}, O::coOwnPage},
      {{{"Host", host}, browser, {"Sec-Fetch-Site", "same-origin"}}, O::coOwnPage},
  };
  for (const Case& c : cases) {
    THttpRequest request;
    request.headers = c.headers;
    std::string text;
    for (const auto& [name, value] : c.headers) {
      text += name + ": " + value + "; ";
    }
    EXPECT_EQ(static_cast<int>(JudgeCommandOrigin(request)), static_cast<int>(c.origin)) << text;
    EXPECT_EQ(IsForeignOrigin(request), c.origin == O::coForeign) << text;
  }
}

TEST(WebFrameTest, AuthoritiesOfHostHeadersAndUrls) {
  struct Case {
    const char* text;
    bool url;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"Rec.Example.:5252", false, "rec.example", 5252},
      {"[::1]:5252", false, "::1", 5252},
      {"198.18.0.1", false, "198.18.0.1", -1},
      {"user@rec.example:80", false, "rec.example", 80},
      {"rec.example:65536", false, "", -1},  // beyond the last port: nothing is taken
      {"rec.example:80927", false, "", -1},
      {"::1", false, "", -1},  // a bare IPv6 address is no Host value
      {"rec.example:12a", false, "", -1},
      {"https://rec.example/status.html", true, "rec.example", 443},
      {"http://rec.example:8080?x", true, "rec.example", 8080},
      {"ftp://rec.example/", true, "", -1},
  };
  for (const Case& c : cases) {
    const TAuthority authority = c.url ? UrlAuthority(c.text) : ParseAuthority(c.text);
    EXPECT_EQ(authority.host, c.host) << c.text;
    EXPECT_EQ(authority.port, c.port) << c.text;
  }
}

TEST(WebFrameTest, HostNamesAllowedForAnonymousAccess) {
  const THostAllowList list = THostAllowList::Of("recorder.station.example, Studio");
  for (const char* host : {"localhost", "LOCALHOST:5252", "127.0.0.1:5252", "[::1]:5252",
                           "recorder.station.example.", "studio:80", "a.localhost"}) {
    EXPECT_TRUE(list.AllowsHost(host)) << host;
  }
  for (const char* host :
       {"evil.example", "evil.example:5252", "localhost.evil.example", "", "[::1", "a b"}) {
    EXPECT_FALSE(list.AllowsHost(host)) << host;
  }
  // This machine's own addresses and name are allowed as they are.
  const THostAllowList machine = THostAllowList::ForThisMachine("");
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_TRUE(machine.AllowsHost(std::string(name) + ":5252"));
  EXPECT_FALSE(machine.AllowsHost("rebinding.example"));
}

TEST(WebFrameTest, PasswordHashesOfOlderVersionsVerify) {
  // MD5 over the salt and the Windows-1252 bytes E9 74 E9 80 of "été€".
  EXPECT_EQ(HashWebPassword("\xC3\xA9t\xC3\xA9\xE2\x82\xAC"), "473418C6053192930921180F8FE02590");
  // Text that Windows-1252 lacks is hashed as UTF-8; ASCII is the same either way.
  const std::string cyrillic = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";
  EXPECT_EQ(HashWebPassword(cyrillic), "0C05551F56936DAADE118A5C6B529C20");
  EXPECT_EQ(HashWebPassword("secret"), HashWebPasswordUtf8("secret"));
  EXPECT_EQ(Utf8ToWindows1252("\xC5\x93\xE2\x84\xA2"), std::string("\x9C\x99"));
  EXPECT_EQ(Utf8ToWindows1252("\xC3"), std::nullopt);      // cut sequence
  EXPECT_EQ(Utf8ToWindows1252("\xC0\xA9"), std::nullopt);  // over-long form
  EXPECT_EQ(Utf8ToWindows1252("\xC2\x81"), std::nullopt);  // unassigned in Windows-1252
}

TEST(WebFrameTest, ConstantTimeComparison) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("admin", "admin"));
  EXPECT_FALSE(ConstantTimeEquals("admin", "Admin"));
  EXPECT_FALSE(ConstantTimeEquals("admin", "admin "));
  EXPECT_FALSE(ConstantTimeEquals("", "a"));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0", 2), "a"));
}

TEST(WebFrameTest, FailureMessagesNameFilesWithoutTheirFolders) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cannot open file \"/srv/rec/My Music/a.mp3\": No such file or directory",
       "Cannot open file \"a.mp3\": No such file or directory"},
      {"unable to open database file: /srv/rec/slot 1/Velloran.db",
       "unable to open database file: Velloran.db"},
      {"Cannot create folder /srv/rec/x: Permission denied",
       "Cannot create folder x: Permission denied"},
      {"Date parse error", "Date parse error"},
      {"see http://host/x and 1/2", "see http://host/x and 1/2"},
  };
  for (const auto& [message, shown] : cases) {
    EXPECT_EQ(StripFolders(message), shown) << message;
  }
  THttpResponse response;
  response.Fail("Cannot open file \"/srv/a.wav\": gone");
  EXPECT_EQ(response.body, "Cannot open file \"a.wav\": gone");
}

TEST(WebFrameTest, HeaderValuesCannotSplitTheAnswer) {
  EXPECT_EQ(SanitizeHeaderValue("a\r\nSet-Cookie: x\0y\tz"), "aSet-Cookie: x");
  EXPECT_EQ(SanitizeHeaderValue(std::string("a\r\nb\0c\td\x7F", 9)), "abc\td");
  EXPECT_EQ(AttachmentDisposition("/rec/2019/08/26 Morning.mp3"),
            "attachment; filename=\"26 Morning.mp3\"; filename*=UTF-8''26%20Morning.mp3");
  EXPECT_EQ(AttachmentDisposition("/x/a\"b\r\n\xC3\xA9.mp3"),
            "attachment; filename=\"a_b____.mp3\"; "
            "filename*=UTF-8''a%22b%0D%0A%C3%A9.mp3");
  // Older databases store names with "\" between the folders.
  EXPECT_EQ(AttachmentDisposition("2024\\03\\05\\2024_03_05_10.mp3"),
            "attachment; filename=\"2024_03_05_10.mp3\"; filename*=UTF-8''2024_03_05_10.mp3");
}

}  // namespace
}  // namespace velloran::web
