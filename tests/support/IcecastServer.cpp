/*
 * Runs a private icecast2 process on loopback for tests and talks to it over plain HTTP. Start
 * picks a port, writes the XML configuration into the temporary folder, launches the server and
 * polls its status page until it answers 200, with up to three launches. StartSource adds one
 * ffmpeg source per mount and waits until the mount is both listed and delivering audio. SetTitle
 * goes through the admin metadata call via LoopbackGet. Stop ends the sources before the server,
 * and the destructor calls Stop.
 */
#include "support/IcecastServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/Base64.h"
#include "support/RawHttp.h"

namespace velloran::test {

namespace {

// Percent-encodes every byte except letters, digits and "-_.~", so "/live.mp3" becomes
// "%2Flive.mp3" and a space becomes "%20"; the 4-byte buffer holds "%XX" plus the terminator.
std::string UrlEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

}  // namespace

namespace {
// True when loopback:port can be bound right now; the socket is closed at once, so the answer only
// holds for that moment.
bool PortFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}
}  // namespace

// Binding port 0 lets the kernel choose a free port, and getsockname reads it back; the result is
// 0 when either call fails. The socket is closed so the server can bind the port afterwards.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

namespace {

// A connection to 127.0.0.1:port whose reads wait at most seconds; -1 on failure.
int ConnectWithReadTimeout(int port, int seconds) {
  const int fd = ConnectLoopback(static_cast<uint16_t>(port));
  if (fd >= 0) {
    timeval timeout{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  return fd;
}

}  // namespace

int LoopbackGet(int port, const std::string& path, const std::string& credentials,
                std::string* body) {
  // Each recv waits at most 5 s, so a silent server ends the call instead of hanging it.
  const int fd = ConnectWithReadTimeout(port, 5);
  if (fd < 0) {
    // 0 is also what a reply with no parsable status line gives.
    return 0;
  }
  // HTTP/1.0 makes the server close after answering, which is what ends the read loop below.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (!credentials.empty()) {
    request += "Authorization: Basic " + Base64Encode(credentials) + "\r\n";
  }
  request += "\r\n";
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Reading stops after 1 MiB (1 << 20 = 1048576 bytes), so a streaming path cannot keep the loop
  // going while data keeps arriving.
  while (answer.size() < (1 << 20)) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  // The status is the number after the first space, e.g. "HTTP/1.0 200 OK" gives 200; atoi stops
  // at the next space.
  const size_t blank = answer.find(' ');
  if (blank != std::string::npos) {
    status = std::atoi(answer.c_str() + blank + 1);
  }
  if (body != nullptr) {
    // The body is everything after the first blank line; it is empty when the headers never ended.
    const size_t end = answer.find("\r\n\r\n");
    *body = end == std::string::npos ? std::string() : answer.substr(end + 4);
  }
  return status;
}

IcecastServer::IcecastServer() = default;

IcecastServer::~IcecastServer() {
  Stop();
}

std::string IcecastServer::Url(const std::string& mount) const {
  return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

bool IcecastServer::Start() {
  // A port from an earlier Start is kept, so a restart serves the same URLs.
  if (port_ == 0) {
    port_ = FreeLoopbackPort();
    // The Shoutcast-compatible source port is the next one; it must be free too.
    while (!shoutcastMount_.empty() && !PortFree(port_ + 1)) {
      port_ = FreeLoopbackPort();
    }
  }
  // The server drops root for nobody, who must be able to write its logs.
  chmod(dir_.Path().c_str(), 0777);
  const std::string config = dir_.File("icecast.xml");
  std::ofstream out(config);
  out << "<icecast>\n"
         "  <limits><clients>50</clients><sources>"
      << sourceLimit_
      << "</sources><queue-size>524288</queue-size>\n"
         "    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>\n"
         "    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>\n"
         "    <burst-size>65535</burst-size></limits>\n"
         "  <authentication><source-password>"
      << kPassword << "</source-password><admin-user>admin</admin-user><admin-password>"
      << kPassword
      << "</admin-password></authentication>\n"
         "  <hostname>127.0.0.1</hostname>\n"
         "  <listen-socket><port>"
      << port_ << "</port><bind-address>127.0.0.1</bind-address>"
      << (shoutcastMount_.empty() ? ""
                                  : "<shoutcast-mount>" + shoutcastMount_ + "</shoutcast-mount>")
      << "</listen-socket>\n"
         "  <mount type=\"default\"><mp3-metadata-interval>4096</mp3-metadata-interval></mount>\n"
         "  <fileserve>1</fileserve>\n"
         "  <paths><basedir>/usr/share/icecast2</basedir><logdir>"
      << dir_.Path().string() << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
      << "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
         "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
         "<loglevel>3</loglevel></logging>\n"
         "  <security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group>"
         "</changeowner></security>\n"
         "</icecast>\n";
  // Closing flushes the file before icecast2 reads it.
  out.close();
  // A restart on the same port can meet the old process's socket not yet released (a loaded
  // machine): the server then ends at once or never answers. It gets three tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    // Each attempt gets a fresh ServerProcess.
    server_ = std::make_unique<ServerProcess>();
    // A process that cannot be launched fails at once without retries; only a server that does not
    // answer gets another try.
    if (!server_->Start({"icecast2", "-c", config}, {}, dir_.File("icecast.out"))) {
      error_ = "icecast2 could not be started";
      server_.reset();
      return false;
    }
    // Polls up to 100 times, 100 ms apart (about 10 s per attempt), and gives up early when the
    // process has already ended.
    for (int i = 0; i < 100; ++i) {
      if (LoopbackGet(port_, "/status-json.xsl") == 200) {
        return true;
      }
      if (!server_->Running()) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server_.reset();
  }
  // After three failed attempts the error carries the server's own output plus the log tails.
  std::ifstream log(dir_.File("icecast.out"));
  std::ostringstream text;
  text << log.rdbuf();
  error_ = "icecast2 does not answer: " + text.str() + Logs();
  return false;
}

void IcecastServer::Stop() {
  StopSources();
  // sources_ is cleared and server_ reset, so a second call, such as the one from the destructor
  // after an explicit Stop, does nothing more.
  if (server_) {
    server_->Stop();
    server_.reset();
  }
}

bool IcecastServer::MountLive(const std::string& mount) {
  std::string body;
  if (LoopbackGet(port_, "/status-json.xsl", "", &body) != 200) {
    return false;
  }
  return body.find("\"listenurl\":\"http://127.0.0.1:" + std::to_string(port_) + mount + "\"") !=
         std::string::npos;
}

bool IcecastServer::StartSource(const std::string& mount) {
  // A ".ogg" suffix selects Ogg Vorbis; the mount must be longer than four characters, so "/x.ogg"
  // qualifies and everything else gets MP3.
  const bool ogg = mount.size() > 4 && mount.substr(mount.size() - 4) == ".ogg";
  // -re paces the generated sine at real time, so the server receives audio at the stream's own
  // rate.
  std::vector<std::string> argv = {"ffmpeg",   "-hide_banner",
                                   "-nostdin", "-loglevel",
                                   "error",    "-re",
                                   "-f",       "lavfi",
                                   "-i",       "sine=frequency=440:sample_rate=44100",
                                   "-ac",      "2"};
  if (ogg) {
    argv.insert(argv.end(), {"-c:a", "libvorbis", "-b:a", "128k", "-f", "ogg", "-content_type",
                             "application/ogg"});
  } else {
    argv.insert(argv.end(),
                {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "-content_type", "audio/mpeg"});
  }
  argv.push_back("icecast://source:" + std::string(kPassword) +
                 "@127.0.0.1:" + std::to_string(port_) + mount);
  auto source = std::make_unique<ServerProcess>();
  // The log is named by the index the source is about to take (source0.log, source1.log, ...), the
  // same names Logs builds.
  if (!source->Start(argv, {}, dir_.File("source" + std::to_string(sources_.size()) + ".log"))) {
    return false;
  }
  // The source is kept even when the wait below times out, so StopSources still ends it.
  sources_.push_back(std::move(source));
  // Listed is not yet flowing: under a loaded run the encoder may take seconds for its first
  // pages, and a listener that connects before them waits past its own time-out. Ready is when
  // a listener gets audio.
  for (int i = 0; i < 150; ++i) {
    if (MountLive(mount) && ListenerGetsAudio(mount)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool IcecastServer::ListenerGetsAudio(const std::string& mount) {
  // Each recv waits at most 2 s, which bounds a check on a mount that sends nothing.
  const int fd = ConnectWithReadTimeout(port_, 2);
  if (fd < 0) {
    return false;
  }
  const std::string request = "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  size_t headerEnd = std::string::npos;
  // Reads until the headers have ended and 8192 body bytes follow them, e.g. headers ending at
  // offset 200 need 200 + 4 + 8192 = 8396 bytes; a close, an error or the read time-out ends it
  // sooner.
  while (headerEnd == std::string::npos || answer.size() < headerEnd + 4 + 8192) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    answer.append(buffer, static_cast<size_t>(n));
    headerEnd = answer.find("\r\n\r\n");
  }
  close(fd);
  // Fewer bytes than that count as audio not flowing yet.
  return headerEnd != std::string::npos && answer.size() >= headerEnd + 4 + 8192;
}

std::string IcecastServer::Logs() const {
  std::string text;
  std::vector<std::string> names = {"error.log", "access.log"};
  // Source logs are listed by the current sources_, so after StopSources they no longer appear.
  for (size_t i = 0; i < sources_.size(); ++i) {
    names.push_back("source" + std::to_string(i) + ".log");
  }
  for (const std::string& name : names) {
    std::ifstream in(dir_.File(name));
    std::ostringstream content;
    content << in.rdbuf();
    std::string all = content.str();
    // Each file is cut to its last 3000 characters, marked with a leading "...".
    if (all.size() > 3000) {
      all = "..." + all.substr(all.size() - 3000);
    }
    text += "\n--- " + name + "\n" + all;
  }
  return text;
}

void IcecastServer::StopSources() {
  for (auto& source : sources_) {
    source->Stop();
  }
  sources_.clear();
}

bool IcecastServer::SetTitle(const std::string& mount, const std::string& title) {
  // Mount and title are both encoded, e.g. "/live.mp3" and "A B" give
  // "/admin/metadata?mount=%2Flive.mp3&mode=updinfo&song=A%20B".
  const std::string path =
      "/admin/metadata?mount=" + UrlEncode(mount) + "&mode=updinfo&song=" + UrlEncode(title);
  // The admin user with kPassword goes as Basic credentials.
  return LoopbackGet(port_, path, std::string("admin:") + kPassword) == 200;
}

}  // namespace velloran::test
