/*
 * Serves the encoder's standard output to HTTP listeners through libmicrohttpd, with one
 * connection thread per listener. Consume copies each block into a byte ring under mutex_ and
 * wakes waiting listeners through cv_; written_ counts every byte ever written, so a listener's
 * position is an absolute stream offset and its ring slot is that offset modulo the ring size.
 * Answer admits a request, waits for the encoder's first output and hands MHD a Listener that Fill
 * then drains on each Read. Release undoes the admission when MHD frees the response, and Close
 * sets stop_ so that every waiting Fill ends before the daemon is stopped.
 */
#include "audio/encode/StreamServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "audio/encode/Encoder.h"
#include "audio/encode/IcyMetadataBlock.h"
#include "audio/encode/OggPages.h"

namespace velloran::audio {

// One per admitted request; from the moment it is handed to MHD it is freed only through Release,
// when MHD frees the response.
struct StreamServer::Listener {
  StreamServer* server = nullptr;
  std::string client;
  uint64_t position = 0;  // next ring byte to send
  bool started = false;   // position set (and, for Ogg, synchronised)
  bool syncing = false;   // Ogg: waiting for the next audio page
  bool metadata = false;
  size_t untilMeta = kMetaInterval;
  // Compared with the server's titleSerial_, which also starts at 0, so no title is sent before
  // the first SetTitle.
  uint64_t titleSerialSent = 0;
  // Sent before more ring data, in this order: a metadata block that is due (not stream bytes),
  // then the Ogg header pages (stream bytes: they count toward the metadata interval, as every
  // byte between two blocks does for the listener).
  std::string metaBlock;
  std::string head;
};

namespace {

// Upper bound on one wait in Fill, so stop_ and the listener's lag are checked again even when no
// Consume wakes it.
constexpr auto kWaitSlice = std::chrono::milliseconds(200);
constexpr auto kHeadWait = std::chrono::seconds(5);  // an encoder's first output, at the latest
constexpr int kSocketBufferBytes = 8192;

void AddRequestHeader(std::string* headers, MHD_ValueKind, const char* key, const char* value) {
  *headers += std::string(key) + ": " + (value != nullptr ? value : "") + "\r\n";
}

// Adapter for MHD_get_connection_values: cls is the std::string that collects the headers, one
// "key: value\r\n" line per header; returning MHD_YES keeps the iteration going.
enum MHD_Result CollectHeader(void* cls, enum MHD_ValueKind kind, const char* key,
                              const char* value) {
  AddRequestHeader(static_cast<std::string*>(cls), kind, key, value);
  return MHD_YES;
}

// Formats the peer as "a.b.c.d:port" or "[v6]:port"; empty when MHD gives no address or the family
// is neither IPv4 nor IPv6.
std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) {
    return "";
  }
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* addr = info->client_addr;
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "";
}

enum MHD_Result Refuse(MHD_Connection* connection, unsigned status, const char* text) {
  // MHD_RESPMEM_PERSISTENT makes MHD use the text in place; every caller passes a string literal,
  // which outlives the response.
  MHD_Response* response = MHD_create_response_from_buffer(
      std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) {
    return MHD_NO;
  }
  const enum MHD_Result rc = MHD_queue_response(connection, status, response);
  // Dropping our reference here is the MHD pattern; a queued response is kept by the connection
  // until it is sent.
  MHD_destroy_response(response);
  return rc;
}

}  // namespace

struct StreamServerCallbacks {
  static enum MHD_Result Request(void* cls, MHD_Connection* connection, const char* url,
                                 const char* method, const char* /*version*/,
                                 const char* /*uploadData*/, size_t* uploadSize, void** state) {
    // libmicrohttpd calls this first with only the headers and a null *state; marking the state
    // and returning MHD_YES defers the answer to the next call.
    if (*state == nullptr) {
      *state = connection;  // headers are in; answer at the next call
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;  // a listener sends no body; whatever comes is ignored
      return MHD_YES;
    }
    return static_cast<enum MHD_Result>(
        static_cast<StreamServer*>(cls)->Answer(connection, url, method));
  }
  // The position MHD passes is ignored: the listener keeps its own offset into the ring.
  static ssize_t Read(void* cls, uint64_t /*pos*/, char* buffer, size_t max) {
    auto* listener = static_cast<StreamServer::Listener*>(cls);
    return listener->server->Fill(*listener, buffer, max);
  }
  static void Free(void* cls) {
    auto* listener = static_cast<StreamServer::Listener*>(cls);
    listener->server->Release(listener);
  }
};

bool StreamServer::ParseAddress(const std::string& text, std::string* address, uint16_t* port) {
  size_t colon = std::string::npos;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    *address = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) {
      // A bare port number is accepted too.
      *address = "";
      // colon + 1 then wraps to 0, so the whole text is read as the port.
      colon = static_cast<size_t>(-1);
    } else {
      *address = text.substr(0, colon);
    }
  }
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(),
                   [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return false;
  }
  // At most five checked digits, so stol cannot throw here; the range check below rejects values
  // up to 99999 above 65535.
  const long value = std::stol(digits);
  if (value > 65535) {
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

bool StreamServer::ServesPath(const std::string& path) {
  return path == "/" || path.rfind("/;", 0) == 0;
}

StreamServer::StreamServer(PrivateTag, const Options& options, std::weak_ptr<Encoder> encoder)
    : options_(options),
      encoder_(std::move(encoder)),
      ring_(std::max<size_t>(options.bufferBytes, 1)) {}

StreamServer::~StreamServer() {
  Close();
}

std::shared_ptr<StreamServer> StreamServer::Start(const Options& options,
                                                  std::weak_ptr<Encoder> encoder, int* error) {
  if (options.noHttp) {
    *error = BASS_ERROR_NOTAVAIL;  // listeners always get HTTP headers here
    return nullptr;
  }
  // Checked here although the constructor would round a zero size up to one byte.
  if (options.bufferBytes == 0) {
    *error = BASS_ERROR_ILLPARAM;
    return nullptr;
  }
  auto server = std::make_shared<StreamServer>(PrivateTag{}, options, std::move(encoder));
  sockaddr_storage storage{};
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
  // No address: IPv6 any with dual stack, which also takes IPv4 clients where the system allows
  // it.
  if (options.address.empty()) {
    flags |= MHD_USE_DUAL_STACK;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(options.port);
  } else if (auto* in = reinterpret_cast<sockaddr_in*>(&storage);
             inet_pton(AF_INET, options.address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(options.port);
  } else if (auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
             inet_pton(AF_INET6, options.address.c_str(), &in6->sin6_addr) == 1) {
    flags |= MHD_USE_IPv6;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(options.port);
  } else {
    *error = BASS_ERROR_ILLPARAM;  // a listening address is numeric
    return nullptr;
  }
  // The connection limit is kMaxListeners plus a margin, so requests beyond the listener limit are
  // still accepted and can be answered 503 (or 404) instead of being refused by the socket.
  server->daemon_ =
      MHD_start_daemon(flags, options.port, nullptr, nullptr, &StreamServerCallbacks::Request,
                       server.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
                       MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(kMaxListeners + 8),
                       MHD_OPTION_CONNECTION_TIMEOUT, kListenerTimeout, MHD_OPTION_END);
  // Only the all-addresses case retries; an explicit address that cannot be bound ends in
  // BASS_ERROR_INIT.
  if (server->daemon_ == nullptr && options.address.empty()) {
    // No IPv6 on this machine: all IPv4 addresses then.
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    storage = {};
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(options.port);
    server->daemon_ =
        MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD,
                         options.port, nullptr, nullptr, &StreamServerCallbacks::Request,
                         server.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
                         MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(kMaxListeners + 8),
                         MHD_OPTION_CONNECTION_TIMEOUT, kListenerTimeout, MHD_OPTION_END);
  }
  if (server->daemon_ == nullptr) {
    *error = BASS_ERROR_INIT;
    return nullptr;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  // With port 0 the system picks a free port; the bound port is read back so Port reports it.
  server->port_ = info != nullptr ? info->port : options.port;
  return server;
}

void StreamServer::Consume(const uint8_t* data, size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) {
      return;
    }
    const size_t capacity = ring_.size();
    // Example: a 40000-byte ring given 50000 bytes advances written_ by 10000 and copies only the
    // last 40000, as if the skipped bytes had been written and overwritten.
    if (size > capacity) {  // only the newest ring-full matters
      written_ += size - capacity;
      data += size - capacity;
      size = capacity;
    }
    size_t at = static_cast<size_t>(written_ % capacity);
    size_t left = size;
    while (left > 0) {
      const size_t n = std::min(left, capacity - at);
      std::memcpy(ring_.data() + at, data, n);
      data += n;
      left -= n;
      at = (at + n) % capacity;
    }
    written_ += size;
  }
  // Notified after the lock is released, so woken listeners do not immediately block on mutex_.
  cv_.notify_all();
}

void StreamServer::SetTitle(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
  ++titleSerial_;
}

std::string StreamServer::WaitForOutputHead() const {
  const auto deadline = std::chrono::steady_clock::now() + kHeadWait;
  for (;;) {
    const auto encoder = encoder_.lock();
    // A gone encoder ends the wait at once with an empty head.
    std::string head = encoder ? encoder->OutputHead() : "";
    // An Ogg head counts only once it holds all the header pages; any other format is complete as
    // soon as there is a byte.
    const bool complete = !head.empty() && (!LooksLikeOgg(head) || OggHeaderPages(head));
    if (complete || !encoder || std::chrono::steady_clock::now() >= deadline) {
      return head;
    }
    {
      std::lock_guard lock(mutex_);
      if (stop_) {
        return head;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string StreamServer::ContentType() const {
  const auto encoder = encoder_.lock();
  // Only the first 16 bytes are looked at; a head that is neither Ogg nor "RIFF" (including an
  // empty one) is served as MP3.
  const std::string head = encoder ? encoder->OutputHead().substr(0, 16) : "";
  if (LooksLikeOgg(head)) {
    return "application/ogg";
  }
  if (head.rfind("RIFF", 0) == 0) {
    return "audio/wav";
  }
  return "audio/mpeg";
}

int StreamServer::Answer(MHD_Connection* connection, const char* url, const char* method) {
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    return Refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
  }
  if (url == nullptr || !ServesPath(url)) {
    return Refuse(connection, MHD_HTTP_NOT_FOUND, "Not found");
  }
  // Counted before any other check; every refusal from here on must undo it, and after the
  // Listener exists Release does.
  if (listeners_.fetch_add(1) >= kMaxListeners) {
    listeners_.fetch_sub(1);
    return Refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Server full");
  }
  // Little room in the kernel for a listener: what it has not taken waits in our ring, where a
  // listener that falls too far behind is noticed and dropped.
  if (const MHD_ConnectionInfo* fd =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
    int bytes = kSocketBufferBytes;
    setsockopt(fd->connect_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
  auto listener = std::make_unique<Listener>();
  listener->server = this;
  listener->client = ClientAddress(connection);
  std::string headers;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &headers);
  // The callback sees the client address and all request headers and can turn the listener away
  // with a false result.
  if (options_.clientProc != nullptr &&
      !options_.clientProc(options_.handle, TRUE, listener->client.c_str(), headers.data(),
                           options_.user)) {
    listeners_.fetch_sub(1);
    return Refuse(connection, MHD_HTTP_FORBIDDEN, "Forbidden");
  }
  const char* icy = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Icy-MetaData");
  listener->metadata = options_.metadata && icy != nullptr && std::strcmp(icy, "1") == 0;
  // A listener that comes before the encoder's first output would get the wrong content type,
  // and one that comes before an Ogg stream's first audio page would miss the header pages,
  // which are known only then: such a listener waits for them here (its own thread).
  std::string head = WaitForOutputHead();
  const bool ogg = LooksLikeOgg(head);
  if (ogg) {
    if (const auto pages = OggHeaderPages(head)) {
      listener->head = *pages;
    }
    // Set even when the header pages were not found, so the listener still starts at an audio page
    // boundary.
    listener->syncing = true;
  }
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 8192, &StreamServerCallbacks::Read,
                                        listener.get(), &StreamServerCallbacks::Free);
  if (response == nullptr) {
    // Release also reports the departure to the client callback and undoes the listener count.
    Release(listener.release());
    return MHD_NO;
  }
  Listener* raw = listener.release();  // freed through StreamServerCallbacks::Free from here on
  (void)raw;
  // An HTTP/1.0 answer: the audio runs until the connection closes, without chunks.
  MHD_set_response_options(response, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
  MHD_add_response_header(response, "Content-Type", ContentType().c_str());
  MHD_add_response_header(response, "Cache-Control", "no-cache");
  if (ogg) {
    MHD_add_response_header(response, "icy-pub", "0");
  }
  if (raw->metadata) {
    MHD_add_response_header(response, "icy-metaint", std::to_string(kMetaInterval).c_str());
  }
  const enum MHD_Result rc = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return rc;
}

// Must be called with mutex_ held: it reads title_ and titleSerial_. The title goes into the block
// only when it changed since the listener's last block.
void StreamServer::QueueMetadataLocked(Listener& listener) {
  listener.untilMeta = kMetaInterval;
  std::optional<std::string> title;
  if (titleSerial_ != listener.titleSerialSent) {
    listener.titleSerialSent = titleSerial_;
    title = title_;
  }
  listener.metaBlock = IcyMetadataBlock(title);
}

size_t StreamServer::SendQueued(Listener& listener, char* buffer, size_t max) {
  size_t out = 0;
  while (out < max) {
    if (!listener.metaBlock.empty()) {
      const size_t n = std::min(max - out, listener.metaBlock.size());
      std::memcpy(buffer + out, listener.metaBlock.data(), n);
      listener.metaBlock.erase(0, n);
      out += n;
      continue;
    }
    if (listener.head.empty()) {
      break;
    }
    // A head page that fills the interval queues a block between its bytes; the lock is needed for
    // the title fields.
    if (listener.metadata && listener.untilMeta == 0) {
      std::lock_guard lock(mutex_);
      QueueMetadataLocked(listener);
      continue;
    }
    size_t n = std::min(max - out, listener.head.size());
    if (listener.metadata) {
      n = std::min(n, listener.untilMeta);
      listener.untilMeta -= n;
    }
    std::memcpy(buffer + out, listener.head.data(), n);
    listener.head.erase(0, n);
    out += n;
  }
  return out;
}

ssize_t StreamServer::Fill(Listener& listener, char* buffer, size_t max) {
  // Queued metadata and header pages go out before any ring data.
  if (const size_t queued = SendQueued(listener, buffer, max); queued > 0) {
    return static_cast<ssize_t>(queued);
  }
  std::unique_lock lock(mutex_);
  const size_t capacity = ring_.size();
  if (!listener.started) {
    // Example: with written_ 100000, a 40000-byte ring and a 4000-byte burst the listener starts
    // at 96000; with written_ 1000 it starts at 1000 minus 1000, that is 0.
    const uint64_t kept = std::min<uint64_t>(written_, capacity);
    listener.position = written_ - std::min<uint64_t>(kept, options_.burstBytes);
    listener.started = true;
  }
  for (;;) {
    if (stop_) {
      return MHD_CONTENT_READER_END_OF_STREAM;
    }
    // More than a ring behind means the bytes at position have been overwritten.
    if (written_ - listener.position > capacity) {
      // Too slow for the buffer: dropped rather than waited for.
      droppedListeners_.fetch_add(1);
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (written_ > listener.position) {
      break;
    }
    cv_.wait_for(lock, kWaitSlice);
  }
  auto ringCopy = [&](uint64_t from, size_t n, char* to) {
    size_t at = static_cast<size_t>(from % capacity);
    while (n > 0) {
      const size_t part = std::min(n, capacity - at);
      std::memcpy(to, ring_.data() + at, part);
      to += part;
      n -= part;
      at = (at + part) % capacity;
    }
  };
  if (listener.syncing) {
    // Copies everything between position and written_ to search it for the start of an audio page.
    std::string available(static_cast<size_t>(written_ - listener.position), '\0');
    ringCopy(listener.position, available.size(), available.data());
    const size_t at = FindOggAudioPage(available);
    if (at == std::string::npos) {
      // Keeps the last 64 bytes for the next search, so a page start split across two writes is
      // still found.
      listener.position = written_ - std::min<uint64_t>(written_ - listener.position, 64);
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return 0;  // nothing yet (MHD calls again)
    }
    listener.position += at;
    listener.syncing = false;
  }
  // The previous call ended exactly at the interval with no room left for the block; it goes out
  // now.
  if (listener.metadata && listener.untilMeta == 0) {
    QueueMetadataLocked(listener);
    lock.unlock();
    return static_cast<ssize_t>(SendQueued(listener, buffer, max));
  }
  // Limited to what is in the ring and, with metadata, to the bytes left before the next block.
  size_t n = static_cast<size_t>(std::min<uint64_t>(written_ - listener.position, max));
  if (listener.metadata) {
    n = std::min(n, listener.untilMeta);
  }
  ringCopy(listener.position, n, buffer);
  listener.position += n;
  size_t out = n;
  if (listener.metadata) {
    listener.untilMeta -= n;
    if (listener.untilMeta == 0) {
      QueueMetadataLocked(listener);
    }
  }
  lock.unlock();
  // A block that fell due at the end of this chunk goes out in the same buffer when there is room.
  if (out < max && !listener.metaBlock.empty()) {
    out += SendQueued(listener, buffer + out, max - out);
  }
  return static_cast<ssize_t>(out);
}

// Called for each admitted listener exactly once, from MHD's free callback or after a failed
// response creation in Answer.
void StreamServer::Release(Listener* listener) {
  if (options_.clientProc != nullptr) {
    options_.clientProc(options_.handle, FALSE, listener->client.c_str(), nullptr, options_.user);
  }
  listeners_.fetch_sub(1);
  delete listener;
}

void StreamServer::Close() {
  {
    std::lock_guard lock(mutex_);
    // A second Close, including the one from the destructor, returns here.
    if (stop_) {
      return;
    }
    stop_ = true;
  }
  // Wakes every Fill waiting on cv_; each sees stop_ and ends its stream, so its connection can
  // close while the daemon is being stopped.
  cv_.notify_all();
  if (daemon_ != nullptr) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
}

}  // namespace velloran::audio
