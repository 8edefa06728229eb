// The web server speaking HTTPS over loopback, with certificates made here by openssl (an
// internal CA and server certificates it signs) and a real TLS client (libcurl): start failures
// with their reasons, and a certificate read again while clients keep connecting.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Error.h"
#include "support/RawHttp.h"
#include "support/TempDir.h"
#include "web/WebServer.h"

namespace velloran::web {
namespace {

namespace fs = std::filesystem;

void RunOpenssl(const std::string& command) {
  ASSERT_EQ(std::system((command + " > /dev/null 2>&1").c_str()), 0) << command;
}

class WebServerTlsTest : public ::testing::Test {
 protected:
  WebServerTlsTest() {
    ca_ = (dir_.Path() / "ca.pem").string();
    RunOpenssl("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
               Path("ca-key.pem") + " -out " + ca_ + " -days 2 -subj /CN=test-ca");
  }

  std::string Path(const std::string& name) const { return (dir_.Path() / name).string(); }

  // name.pem and name-key.pem for 127.0.0.1, signed by the CA, with that serial (hex).
  void MakeCertificate(const std::string& name, const std::string& serial) {
    const std::string ext = Path(name + ".ext");
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n";
    RunOpenssl("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
               Path(name + "-key.pem") + " -out " + Path(name + ".csr") + " -subj /CN=" + name);
    RunOpenssl("openssl x509 -req -in " + Path(name + ".csr") + " -CA " + ca_ + " -CAkey " +
               Path("ca-key.pem") + " -set_serial 0x" + serial + " -days 2 -extfile " + ext +
               " -out " + Path(name + ".pem"));
  }

  struct Reply {
    long status = 0;
    std::string body;
    std::string serial;  // of the server's certificate, upper case without separators
    std::string error;
  };

  Reply Get(uint16_t port, const std::string& path, bool tls = true) const {
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A fresh handshake every time, so that each request meets the certificate in use.
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
          static_cast<std::string*>(body)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
      reply.error = std::string(curl_easy_strerror(rc)) + ": " + error;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_certinfo* info = nullptr;
    if (rc == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) == CURLE_OK &&
        info != nullptr && info->num_of_certs > 0) {
      for (curl_slist* line = info->certinfo[0]; line != nullptr; line = line->next) {
        const std::string text = line->data;
        if (text.rfind("Serial Number:", 0) == 0) {
          for (char c : text.substr(14)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
              reply.serial += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
          }
          reply.serial.erase(
              0, std::min(reply.serial.find_first_not_of('0'), reply.serial.size() - 1));
        }
      }
    }
    curl_easy_cleanup(curl);
    return reply;
  }

  test::TempDir dir_;
  std::string ca_;
  TWebFileList noFiles_;
};

TEST_F(WebServerTlsTest, StartFailuresNameTheirReason) {
  MakeCertificate("a", "A1");
  MakeCertificate("b", "B2");
  const std::string missing = Path("missing.pem");
  struct Row {
    std::string certificate;
    std::string key;
    std::string httpsPort;
    std::string reason;
  };
  const Row rows[] = {
      {missing, Path("a-key.pem"), "",
       "Cannot read the certificate file " + missing + ": No such file or directory"},
      {Path("a.pem"), missing, "",
       "Cannot read the key file " + missing + ": No such file or directory"},
      {Path("a.pem"), Path("b-key.pem"), "", "Certificate " + Path("a.pem") + " with key "},
      {Path("a-key.pem"), Path("a-key.pem"), "", "Certificate " + Path("a-key.pem")},
      {Path("a.pem"), "", "", "HTTPS needs both CertificateFile and KeyFile"},
      {"", "", "5253", "HttpsPort needs CertificateFile and KeyFile"},
      {Path("a.pem"), Path("a-key.pem"), "abc",
       "HttpsPort \"abc\" is neither a port nor address:port"},
  };
  for (const Row& row : rows) {
    TWebServerOptions options;
    options.files = &noFiles_;
    TWebServer server(options, nullptr);
    TWebServerSettings settings;
    settings.port = "127.0.0.1:0";
    settings.certificateFile = row.certificate;
    settings.keyFile = row.key;
    settings.httpsPort = row.httpsPort;
    try {
      server.Start(settings);
      ADD_FAILURE() << "started: " << row.reason;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(row.reason, 0), 0u) << e.what();
    }
    EXPECT_FALSE(server.Active()) << row.reason;
  }
}

TEST_F(WebServerTlsTest, ReloadedCertificateIsServedWhileClientsKeepConnecting) {
  MakeCertificate("first", "F1");
  MakeCertificate("second", "5EC0");
  const std::string live = Path("live.pem");
  const std::string liveKey = Path("live-key.pem");
  fs::copy_file(Path("first.pem"), live);
  fs::copy_file(Path("first-key.pem"), liveKey);

  TWebServerOptions options;
  options.files = &noFiles_;
  TWebServer server(options, nullptr);
  TWebServerSettings settings;
  settings.port = "127.0.0.1:0";
  settings.anonymousAccess = TAccessLevel::alReadOnly;
  settings.certificateFile = live;
  settings.keyFile = liveKey;
  server.Start(settings);
  ASSERT_TRUE(server.Active());
  ASSERT_TRUE(server.PortSecure());
  const uint16_t port = server.Port();
  EXPECT_EQ(server.HttpsPort(), port);
  EXPECT_NE(server.CertificateDescription().find("serial F1,"), std::string::npos)
      << server.CertificateDescription();

  const Reply first = Get(port, "/nothing");
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.status, 404);
  EXPECT_EQ(first.serial, "F1");
  // No fall-back to plain HTTP on the HTTPS port.
  EXPECT_NE(Get(port, "/nothing", false).error, "");

  // Clients keep making whole handshakes while the certificate is read again and again.
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&] {
      while (!done) {
        const Reply reply = Get(port, "/nothing");
        (reply.status == 404 && (reply.serial == "F1" || reply.serial == "5EC0") ? answered
                                                                                 : failed)++;
      }
    });
  }
  fs::copy_file(Path("second.pem"), live, fs::copy_options::overwrite_existing);
  fs::copy_file(Path("second-key.pem"), liveKey, fs::copy_options::overwrite_existing);
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(server.ReloadCertificate().find("serial 5EC0,"), std::string::npos);
  }
  while (answered < 20 && failed == 0) {
    std::this_thread::yield();
  }
  done = true;
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Get(port, "/nothing").serial, "5EC0");

  // A key that does not belong to the certificate: refused, the certificate in use stays.
  fs::copy_file(Path("first-key.pem"), liveKey, fs::copy_options::overwrite_existing);
  EXPECT_THROW(server.ReloadCertificate(), Error);
  EXPECT_EQ(Get(port, "/nothing").serial, "5EC0");
  server.Stop();
  EXPECT_FALSE(server.Active());
  EXPECT_THROW(server.ReloadCertificate(), Error);
}

}  // namespace
}  // namespace velloran::web
