#include "web/HttpServer.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/Error.h"
#include "web/HandlerPool.h"

namespace velloran::web {
namespace {

// How long the caller (the window's thread, at the first show or the Start button) waits for
// the name server when the address is a host name rather than a number.
constexpr auto kLookupTimeout = std::chrono::seconds(2);

struct Lookup {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  sockaddr_storage address{};
};

// The address to bind to. A numeric address is converted at once; a host name is looked up
// on a thread of its own, given kLookupTimeout: a slow or unreachable name server fails the
// start with a clear message instead of freezing the caller for the resolver's whole time-out.
sockaddr_storage ResolveBindAddress(const std::string& host, const std::string& asWritten) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  sockaddr_storage address{};
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    return address;
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host] {
      addrinfo named{};
      named.ai_family = AF_UNSPEC;
      named.ai_socktype = SOCK_STREAM;
      named.ai_flags = AI_PASSIVE;
      addrinfo* result = nullptr;
      const int rc = ::getaddrinfo(host.c_str(), nullptr, &named, &result);
      std::lock_guard lock(lookup->mutex);
      lookup->rc = rc != 0 ? rc : (result == nullptr ? EAI_NONAME : 0);
      if (lookup->rc == 0) {
        std::memcpy(&lookup->address, result->ai_addr, result->ai_addrlen);
      }
      if (result != nullptr) {
        ::freeaddrinfo(result);
      }
      lookup->done = true;
      lookup->cv.notify_all();
    }).detach();  // a lookup that hangs ends by itself; nobody waits for it past the time-out
  } catch (const std::system_error&) {
    throw Error("Cannot resolve address \"" + asWritten + "\": no thread for the lookup");
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->cv.wait_for(lock, kLookupTimeout, [&] { return lookup->done; })) {
    throw Error("Cannot resolve address \"" + asWritten + "\": the name server did not answer " +
                "within 2 s (give the address as a number)");
  }
  if (lookup->rc != 0) {
    throw Error("Cannot resolve address \"" + asWritten + "\": " + gai_strerror(lookup->rc));
  }
  return lookup->address;
}

constexpr const char* kUnauthorizedBody =
    "<html><head><title>401 Unauthorized</title></head>"
    "<body><h1>401 Unauthorized</h1></body></html>";
constexpr const char* kTooLargeBody = "Request body too large";

// Watch of one connection for the whole-request time-out (the library's socket context). Its
// place in the list of watches (prev, next), its start and deadlines and cut are kept under
// watchMutex; headSeen and received are set without it by the threads that serve the
// connection and read by the watchdog; rawTarget belongs to the connection's event thread.
struct ConnectionWatch {
  int fd = -1;
  std::string address;  // numeric peer address
  uint64_t started = 0;
  uint64_t headDeadline = 0;
  uint64_t deadline = 0;
  // The request head is in: only the whole-request deadline is left.
  std::atomic<bool> headSeen{false};
  std::atomic<bool> received{false};  // the request is complete: no more deadline
  bool cut = false;
  std::string rawTarget;  // the request target as sent (one request per connection)
  const TServerCertificate* certificate = nullptr;  // HTTPS: the one its handshake takes
  ConnectionWatch* prev = nullptr;
  ConnectionWatch* next = nullptr;
};

// State of one request, made at the handler's first call and freed when the request completes
// (the library reports completion only for requests that reached the handler).
struct RequestState {
  std::string rawTarget;
  bool headersSeen = false;
  bool tooLarge = false;
  bool dispatched = false;  // its handler was given to the pool
  std::string body;
  THttpRequest request;
};

// Event threads serving the connections; more would only take turns on the cores.
unsigned EventThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

constexpr const char* kUnavailableBody = "Service Unavailable";

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

bool IsFormBody(const std::string& contentType) {
  const std::string lower = LowerAscii(contentType);
  const size_t semicolon = lower.find(';');
  std::string type = lower.substr(0, semicolon);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
    type.pop_back();
  }
  return type == "application/x-www-form-urlencoded";
}

ssize_t ReadStream(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* stream = static_cast<TBodyStream*>(cls);
  const ssize_t got = stream->Read(pos, buf, max);
  if (got < 0) {
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  if (got == 0) {
    return MHD_CONTENT_READER_END_OF_STREAM;
  }
  return got;
}

void FreeStream(void* cls) {
  delete static_cast<TBodyStream*>(cls);
}

void FreeText(void* cls) {
  delete static_cast<std::string*>(cls);
}

void AddHeader(MHD_Response* response, const char* name, const std::string& value) {
  MHD_add_response_header(response, name, SanitizeHeaderValue(value).c_str());
}

}  // namespace

struct THttpServer::Impl {
  Impl(IHttpHandler& h, THttpServerLimits l)
      : handler(h), limits(l), pool(std::max(l.maxConnections, 1u), 2) {}

  IHttpHandler& handler;
  THttpServerLimits limits;
  THandlerPool pool;
  MHD_Daemon* daemon = nullptr;
  uint16_t port = 0;
  std::shared_ptr<const TServerCertificate> certificate;  // HTTPS; set while active

  // Start-up errors reported by the library.
  std::mutex logMutex;
  bool capturing = false;
  std::string lastLibraryError;

  // Whole-request watchdog and the stop signal for handler threads that sleep.
  std::mutex watchMutex;
  std::condition_variable watchCv;
  // Every open connection's watch, oldest first (a connection's start is taken as it joins).
  ConnectionWatch* oldest = nullptr;
  ConnectionWatch* newest = nullptr;
  size_t watchCount = 0;
  bool stopping = false;
  std::thread watchdog;

  __attribute__((format(printf, 2, 0))) static void Log(void* cls, const char* format,
                                                        va_list args) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard<std::mutex> lock(self->logMutex);
    if (!self->capturing) {
      return;
    }
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    self->lastLibraryError = message;
  }

  // The target as sent, before the library decodes it; kept with the connection until the
  // handler's first call takes it.
  static void* UriLog(void* /*cls*/, const char* uri, MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr) {
      static_cast<ConnectionWatch*>(info->socket_context)->rawTarget = uri != nullptr ? uri : "";
    }
    return nullptr;
  }

  static void Completed(void* /*cls*/, MHD_Connection* /*connection*/, void** conCls,
                        MHD_RequestTerminationCode /*code*/) {
    delete static_cast<RequestState*>(*conCls);
    *conCls = nullptr;
  }

  static void NotifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                               MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* watch = new ConnectionWatch;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      watch->fd = info != nullptr ? info->connect_fd : -1;
      watch->address = PeerAddress(connection);
      watch->certificate = self->certificate.get();
      if (watch->certificate != nullptr) {
        // The library has made the connection's TLS session; its handshake comes later.
        const MHD_ConnectionInfo* tls =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (tls != nullptr && tls->tls_session != nullptr) {
          gnutls_session_ticket_enable_server(static_cast<gnutls_session_t>(tls->tls_session),
                                              watch->certificate->TicketKey());
        }
      }
      std::lock_guard<std::mutex> lock(self->watchMutex);
      watch->started = TickCount64();
      watch->headDeadline = watch->started + self->limits.headTimeoutMs;
      watch->deadline = watch->started + self->limits.requestTimeoutMs;
      // Only a connection that has waited minPendingAgeMs can be old and pending; while the
      // oldest is younger (the usual case) there is nothing to trim.
      if (self->oldest != nullptr &&
          watch->started - self->oldest->started >= self->limits.minPendingAgeMs) {
        self->TrimPending(watch->started, &watch->address);
      }
      if (self->watchCount >= self->limits.maxConnections && watch->fd >= 0) {
        Cut(watch);  // beyond the limit: closed at once, as the library closes them
      }
      self->Link(watch);
      *socketContext = watch;
    } else {
      auto* watch = static_cast<ConnectionWatch*>(*socketContext);
      if (watch != nullptr) {
        {
          std::lock_guard<std::mutex> lock(self->watchMutex);
          self->Unlink(watch);
        }
        delete watch;
        *socketContext = nullptr;
      }
    }
  }

  // The TLS handshake asks for the server's certificate. The library gives its connection as
  // the session's pointer, and the connection's watch was made as it joined, before the
  // handshake; a session without either gets no certificate and its handshake fails.
  static int CertificateForHandshake(gnutls_session_t session, const gnutls_datum_t* /*caNames*/,
                                     int /*caCount*/, const gnutls_pk_algorithm_t* /*algorithms*/,
                                     int /*algorithmCount*/, gnutls_pcert_st** chain,
                                     unsigned int* length, gnutls_privkey_t* key) {
    auto* connection = static_cast<MHD_Connection*>(gnutls_session_get_ptr(session));
    if (connection == nullptr) {
      return -1;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) {
      return -1;
    }
    const auto* watch = static_cast<const ConnectionWatch*>(info->socket_context);
    if (watch->certificate == nullptr) {
      return -1;
    }
    watch->certificate->ForHandshake(chain, length, key);
    return 0;
  }

  // Caller holds watchMutex.
  void Link(ConnectionWatch* watch) {
    watch->prev = newest;
    watch->next = nullptr;
    (newest != nullptr ? newest->next : oldest) = watch;
    newest = watch;
    ++watchCount;
  }

  // Caller holds watchMutex.
  void Unlink(ConnectionWatch* watch) {
    (watch->prev != nullptr ? watch->prev->next : oldest) = watch->next;
    (watch->next != nullptr ? watch->next->prev : newest) = watch->prev;
    watch->prev = watch->next = nullptr;
    --watchCount;
  }

  // Numeric address of a connection's peer ("" when unknown).
  static std::string PeerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) {
      return std::string();
    }
    char host[NI_MAXHOST];
    const socklen_t length =
        info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::getnameinfo(info->client_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
        0) {
      return std::string();
    }
    return host;
  }

  static bool Pending(const ConnectionWatch* watch) {
    return !watch->headSeen && !watch->cut && watch->fd >= 0;
  }

  static void Cut(ConnectionWatch* watch) {
    ::shutdown(watch->fd, SHUT_RDWR);
    watch->cut = true;
  }

  // Connections waiting for their head for at least minPendingAgeMs: a client that sent its
  // request is waiting only until its thread gets to read it, which under load may take a
  // moment but not that long. Oldest first.
  // Caller holds watchMutex.
  std::vector<ConnectionWatch*> OldPending(uint64_t now, const std::string* address) const {
    std::vector<ConnectionWatch*> old;
    for (ConnectionWatch* watch = oldest; watch != nullptr; watch = watch->next) {
      // The rest of the list is younger still (and one that joined after now is too young).
      if (watch->started > now || now - watch->started < limits.minPendingAgeMs) {
        break;
      }
      if (Pending(watch) && (address == nullptr || watch->address == *address)) {
        old.push_back(watch);
      }
    }
    return old;
  }

  // Keeps the share of connections that wait for their head: beyond maxPendingPerAddress of
  // one address, or maxPending in all, the oldest are cut (extra places for a new connection
  // of address, when one is given). A client that sends its request at once is never among
  // them, so a flood of slow or silent connections ends up cutting its own. Caller holds
  // watchMutex.
  void TrimPending(uint64_t now, const std::string* arriving) {
    std::map<std::string, size_t> perAddress;
    std::vector<ConnectionWatch*> old = OldPending(now, nullptr);
    for (ConnectionWatch* watch : old) {
      ++perAddress[watch->address];
    }
    const size_t arrivingHere = 1;
    for (ConnectionWatch* watch : old) {
      size_t& count = perAddress[watch->address];
      const size_t extra = arriving != nullptr && *arriving == watch->address ? arrivingHere : 0;
      if (count + extra > limits.maxPendingPerAddress) {
        Cut(watch);
        --count;
      }
    }
    size_t total = 0;
    for (ConnectionWatch* watch : old) {
      total += Pending(watch) ? 1 : 0;
    }
    const size_t extra = arriving != nullptr ? 1 : 0;
    for (ConnectionWatch* watch : old) {
      if (total + extra <= limits.maxPending) {
        break;
      }
      if (Pending(watch)) {
        Cut(watch);
        --total;
      }
    }
  }

  // Cuts connections whose request has not arrived in time: shutting the socket down makes the
  // connection's thread see the end and close it. The watch is removed (under watchMutex)
  // before the library closes the descriptor, so the descriptor is still this connection's.
  void Watchdog() {
    std::unique_lock<std::mutex> lock(watchMutex);
    while (!stopping) {
      const uint64_t now = TickCount64();
      for (ConnectionWatch* watch = oldest; watch != nullptr; watch = watch->next) {
        if (watch->received || watch->cut || watch->fd < 0) {
          continue;
        }
        if (now >= watch->deadline || (!watch->headSeen && now >= watch->headDeadline)) {
          Cut(watch);
        }
      }
      TrimPending(now, nullptr);
      watchCv.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  void MarkReceived(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr) {
      static_cast<ConnectionWatch*>(info->socket_context)->received = true;
    }
  }

  static void ReadHeaders(MHD_Connection* connection, THttpRequest& request) {
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          static_cast<THttpRequest*>(cls)->headers.emplace_back(key != nullptr ? key : "",
                                                                value != nullptr ? value : "");
          return MHD_YES;
        },
        &request);
  }

  // peerAddress: the connection's numeric peer address as its watch keeps it (null: none kept).
  void BeginRequest(MHD_Connection* connection, const char* method, RequestState& state,
                    const std::string* peerAddress) {
    THttpRequest& request = state.request;
    request.methodName = method != nullptr ? method : "";
    request.method = MethodFromName(request.methodName);
    SplitRequestTarget(state.rawTarget, request.document, request.query);
    request.params = ParseUrlEncoded(request.query);
    ReadHeaders(connection, request);
    request.remoteAddress = peerAddress != nullptr ? *peerAddress : PeerAddress(connection);
    const std::string authorization = request.Header("Authorization");
    if (!authorization.empty()) {
      request.credentials = ParseBasicAuthorization(authorization);
    }
    const std::string range = request.Header("Range");
    if (!range.empty()) {
      request.ranges = ParseRangeHeader(range);
    }
  }

  // Queues the answer on the connection; false when the library could not take it.
  bool Answer(MHD_Connection* connection, THttpResponse& answer, bool head) {
    MarkReceived(connection);
    const bool hasBody =
        !answer.authRealm.empty() || (answer.redirect.empty() && !head && answer.HasBody());
    unsigned status = static_cast<unsigned>(answer.status);
    MHD_Response* response = nullptr;
    std::string contentType = answer.contentType;
    if (!answer.authRealm.empty()) {
      status = MHD_HTTP_UNAUTHORIZED;
      response = MHD_create_response_from_buffer(std::strlen(kUnauthorizedBody),
                                                 const_cast<char*>(kUnauthorizedBody),
                                                 MHD_RESPMEM_PERSISTENT);
      contentType = "text/html";
      std::string realm = answer.authRealm;
      for (char& c : realm) {
        if (c == '"' || c == '\\') {
          c = '_';
        }
      }
      AddHeader(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Basic realm=\"" + realm + "\"");
    } else if (!answer.redirect.empty()) {
      status = MHD_HTTP_FOUND;
      response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      AddHeader(response, MHD_HTTP_HEADER_LOCATION, answer.redirect);
      contentType.clear();
    } else if (answer.stream && !head) {
      TBodyStream* stream = answer.stream.release();
      if (auto* file = dynamic_cast<TFileBodyStream*>(stream)) {
        const int64_t offset = file->Offset();
        const int64_t length = file->Size();
        const int fd = file->Release();
        delete file;
        response = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(length), fd,
                                                           static_cast<uint64_t>(offset));
        if (response == nullptr) {
          ::close(fd);
        }
      } else if (auto* memory = dynamic_cast<TMemoryBodyStream*>(stream)) {
        response = MHD_create_response_from_buffer(static_cast<size_t>(memory->Size()),
                                                   const_cast<unsigned char*>(memory->Data()),
                                                   MHD_RESPMEM_PERSISTENT);
        delete memory;
      } else if (auto* shared = dynamic_cast<TSharedTextBodyStream*>(stream)) {
        // The text stays where it is kept; the stream holds it until the answer is sent.
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            shared->Text().size(), const_cast<char*>(shared->Text().data()), &FreeStream, shared);
        if (response == nullptr) {
          delete shared;
        }
      } else {
        const int64_t size = stream->Size();
        response = MHD_create_response_from_callback(
            size < 0 ? MHD_SIZE_UNKNOWN : static_cast<uint64_t>(size), 64 * 1024, &ReadStream,
            stream, &FreeStream);
        if (response == nullptr) {
          delete stream;
        }
      }
    } else {
      // HEAD: the library sends the headers of the answer without its body. The text is
      // handed over as it is, not copied.
      auto* text = new std::string(answer.stream ? std::string() : std::move(answer.body));
      answer.stream.reset();
      response = MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(),
                                                                        &FreeText, text);
      if (response == nullptr) {
        delete text;
      }
    }
    if (response == nullptr) {
      return false;
    }
    if (contentType.empty() && hasBody) {
      contentType = kDefaultContentType;
    }
    if (!contentType.empty()) {
      AddHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    }
    if (!answer.contentDisposition.empty()) {
      AddHeader(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, answer.contentDisposition);
    }
    if (!answer.acceptRanges.empty()) {
      AddHeader(response, MHD_HTTP_HEADER_ACCEPT_RANGES, answer.acceptRanges);
    }
    if (answer.contentRangeLength >= 0) {
      AddHeader(response, MHD_HTTP_HEADER_CONTENT_RANGE,
                "bytes " + std::to_string(answer.contentRangeFirst) + "-" +
                    std::to_string(answer.contentRangeLast) + "/" +
                    std::to_string(answer.contentRangeLength));
    }
    for (const auto& [name, value] : answer.extraHeaders) {
      const std::string key = SanitizeHeaderValue(name);
      if (!key.empty() && key.find(':') == std::string::npos) {
        AddHeader(response, key.c_str(), value);
      }
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result == MHD_YES;
  }

  // Answers at once on the event thread (answers that need no handler, or a handler that
  // answers at once).
  MHD_Result AnswerNow(MHD_Connection* connection, THttpResponse& answer, bool head = false) {
    return Answer(connection, answer, head) ? MHD_YES : MHD_NO;
  }

  // The handler runs on the pool while the connection rests; the pool's thread queues the
  // answer and wakes the connection. When the pool is stopping the request is answered 503.
  MHD_Result Dispatch(MHD_Connection* connection, RequestState* state, bool other, bool head) {
    state->dispatched = true;
    const bool accepted = pool.Submit(
        [this, connection, state, other, head] {
          THttpResponse answer;
          RunHandler(*state, answer, other);
          // Without an answer queued (the library could not take it), the woken connection
          // is closed (see Access).
          (void)Answer(connection, answer, head);
          // The state may be freed as soon as the connection is woken: nothing after this.
          MHD_resume_connection(connection);
        },
        [connection] { MHD_suspend_connection(connection); });
    if (accepted) {
      return MHD_YES;
    }
    THttpResponse answer;
    answer.status = 503;
    answer.SetText(kUnavailableBody);
    answer.contentType = "text/plain";
    return AnswerNow(connection, answer);
  }

  void RunHandler(RequestState& state, THttpResponse& answer, bool other) {
    try {
      if (other) {
        handler.HandleOther(state.request, answer);
      } else {
        handler.HandleGet(state.request, answer);
      }
    } catch (const std::exception& e) {
      answer.Fail(e.what());
    } catch (...) {
      answer.Fail("Unknown error");
    }
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* /*url*/,
                           const char* method, const char* /*version*/, const char* uploadData,
                           size_t* uploadSize, void** conCls) {
    auto* self = static_cast<Impl*>(cls);
    auto* state = static_cast<RequestState*>(*conCls);
    if (state != nullptr && state->dispatched) {
      return MHD_NO;  // woken without an answer: the library could not take it
    }
    if (state == nullptr) {
      state = new RequestState;
      *conCls = state;
    }
    if (!state->headersSeen) {
      state->headersSeen = true;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      const ConnectionWatch* watch = nullptr;
      if (info != nullptr && info->socket_context != nullptr) {
        // The target was kept by this same event thread (UriLog); the peer's address was read
        // as the connection joined, and stays as it is while the connection lives.
        auto* ownWatch = static_cast<ConnectionWatch*>(info->socket_context);
        state->rawTarget.swap(ownWatch->rawTarget);
        ownWatch->headSeen = true;
        watch = ownWatch;
      }
      self->BeginRequest(connection, method, *state, watch != nullptr ? &watch->address : nullptr);
      if (state->request.method == THttpMethod::hmOther) {
        // Answered as soon as the headers are in; a body, if any, is never read (the
        // connection closes).
        return self->Dispatch(connection, state, true, false);
      }
      const std::string length = state->request.Header("Content-Length");
      if (!length.empty()) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long declared = std::strtoull(length.c_str(), &end, 10);
        if (errno != 0 || end == length.c_str() || declared > self->limits.maxBodyBytes) {
          THttpResponse answer;
          answer.status = 413;
          answer.SetText(kTooLargeBody);
          answer.contentType = "text/plain";
          return self->AnswerNow(connection, answer);
        }
      }
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      if (state->body.size() + *uploadSize > self->limits.maxBodyBytes) {
        return MHD_NO;  // a body longer than announced (chunked): drop the connection
      }
      state->body.append(uploadData, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    THttpRequest& request = state->request;
    if (!state->body.empty() && IsFormBody(request.Header("Content-Type"))) {
      for (auto& param : ParseUrlEncoded(state->body)) {
        request.params.push_back(std::move(param));
      }
    }
    self->MarkReceived(connection);
    const bool head = request.method == THttpMethod::hmHead;
    if (request.method != THttpMethod::hmPost && self->handler.AnswersAtOnce(request)) {
      THttpResponse answer;
      request.fromMemoryOnly = true;
      self->RunHandler(*state, answer, false);
      request.fromMemoryOnly = false;
      if (!answer.answerOnPool) {
        return self->AnswerNow(connection, answer, head);
      }
    }
    return self->Dispatch(connection, state, false, head);
  }
};

THttpServer::THttpServer(IHttpHandler& handler, THttpServerLimits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}

THttpServer::~THttpServer() {
  Stop();
}

bool THttpServer::Active() const {
  return impl_->daemon != nullptr;
}

uint16_t THttpServer::Port() const {
  return impl_->daemon != nullptr ? impl_->port : 0;
}

bool THttpServer::Secure() const {
  return impl_->daemon != nullptr && impl_->certificate != nullptr;
}

namespace {

// The library's usual choices, with this server's order deciding: AES-128-GCM first (its
// TLS 1.3 suite hashes with SHA-256, which the processor does in hardware, where the client's
// first choice, AES-256-GCM, hashes with SHA-384 in software at every handshake), and X25519
// first among the key exchanges, the one every client sends a share for (another one first
// would cost a second round trip).
constexpr const char* kTlsPriorities =
    "NORMAL:%SERVER_PRECEDENCE:-CIPHER-ALL:+AES-128-GCM:+CHACHA20-POLY1305:+AES-256-GCM:"
    "+AES-128-CCM:+AES-256-CCM:+AES-128-CBC:+AES-256-CBC:-GROUP-ALL:+GROUP-X25519:"
    "+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:+GROUP-X448:+GROUP-FFDHE2048:"
    "+GROUP-FFDHE3072:+GROUP-FFDHE4096";

}  // namespace

void THttpServer::Start(const THttpBinding& binding,
                        std::shared_ptr<const TServerCertificate> certificate) {
  Impl& d = *impl_;
  if (d.daemon != nullptr) {
    return;
  }
  d.certificate = std::move(certificate);
  // HTTPS: the certificate comes from a callback at each handshake (so a reloaded one is used
  // at once); without one the option list holds only its end.
  gnutls_certificate_retrieve_function2* retrieve = &Impl::CertificateForHandshake;
  MHD_OptionItem tlsOptions[] = {
      {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(retrieve)},
      {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)},
      {MHD_OPTION_END, 0, nullptr},
  };
  MHD_OptionItem* tls = d.certificate != nullptr ? &tlsOptions[0] : &tlsOptions[1];
  const unsigned tlsFlag = d.certificate != nullptr ? static_cast<unsigned>(MHD_USE_TLS) : 0u;
  sockaddr_storage address{};
  bool haveAddress = false;
  bool ipv6 = false;
  if (!binding.address.empty()) {
    std::string host = binding.address;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    address = ResolveBindAddress(host, binding.address);
    ipv6 = address.ss_family == AF_INET6;
    if (ipv6) {
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(binding.port);
    } else {
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(binding.port);
    }
    haveAddress = true;
  }

  {
    std::lock_guard<std::mutex> lock(d.watchMutex);
    d.stopping = false;
  }
  d.pool.Start();
  auto open = [&](unsigned flags) {
    {
      std::lock_guard<std::mutex> lock(d.logMutex);
      d.capturing = true;
      d.lastLibraryError.clear();
    }
    errno = 0;
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, binding.port, nullptr, nullptr, &Impl::Access, &d, MHD_OPTION_EXTERNAL_LOGGER,
        &Impl::Log, &d, MHD_OPTION_URI_LOG_CALLBACK, &Impl::UriLog, &d, MHD_OPTION_NOTIFY_COMPLETED,
        &Impl::Completed, &d, MHD_OPTION_NOTIFY_CONNECTION, &Impl::NotifyConnection, &d,
        // Each event thread may take up to the whole limit: the library shares the limit out
        // evenly among them, and connections do not arrive evenly. The total is held to
        // maxConnections as connections arrive (NotifyConnection).
        MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(d.limits.maxConnections * EventThreads()),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        static_cast<unsigned>(d.limits.maxConnectionsPerAddress), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(d.limits.idleTimeoutSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        d.limits.connectionMemoryBytes, MHD_OPTION_THREAD_STACK_SIZE, d.limits.threadStackBytes,
        MHD_OPTION_THREAD_POOL_SIZE, EventThreads(), MHD_OPTION_SOCK_ADDR,
        haveAddress ? reinterpret_cast<sockaddr*>(&address) : nullptr, MHD_OPTION_ARRAY, tls,
        MHD_OPTION_END);
    const int error = errno;
    std::lock_guard<std::mutex> lock(d.logMutex);
    d.capturing = false;
    if (daemon == nullptr && d.lastLibraryError.empty() && error != 0) {
      d.lastLibraryError = std::strerror(error);
    }
    return daemon;
  };
  const unsigned base = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                        MHD_USE_ERROR_LOG | tlsFlag;
  MHD_Daemon* daemon = nullptr;
  if (haveAddress) {
    daemon = open(base | (ipv6 ? static_cast<unsigned>(MHD_USE_IPv6) : 0u));
  } else {
    // Every local address: IPv6 and IPv4 together, or IPv4 alone on a system without IPv6.
    daemon = open(base | static_cast<unsigned>(MHD_USE_DUAL_STACK));
    if (daemon == nullptr) {
      daemon = open(base);
    }
  }
  if (daemon == nullptr) {
    d.certificate.reset();
    std::string where = binding.address.empty()
                            ? "port " + std::to_string(binding.port)
                            : binding.address + ":" + std::to_string(binding.port);
    throw Error("Could not bind to " + where +
                (d.lastLibraryError.empty() ? std::string() : ": " + d.lastLibraryError));
  }
  d.daemon = daemon;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  d.port = info != nullptr ? info->port : binding.port;
  d.watchdog = std::thread([&d] { d.Watchdog(); });
}

void THttpServer::Stop(const std::function<void()>& whileWaiting) {
  Impl& d = *impl_;
  if (d.daemon == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(d.watchMutex);
    d.stopping = true;
  }
  d.watchCv.notify_all();
  // Handlers still running end first (a handler may be waiting for the caller's thread, which
  // keeps serving meanwhile); each wakes its connection, and the library may only be stopped
  // with none resting. New requests are answered 503 from now on.
  d.pool.Stop(whileWaiting);
  // The library joins its event threads on a helper thread while this one keeps serving.
  std::atomic<bool> done{false};
  MHD_Daemon* daemon = d.daemon;
  std::thread stopper([daemon, &done] {
    MHD_stop_daemon(daemon);
    done.store(true, std::memory_order_release);
  });
  while (!done.load(std::memory_order_acquire)) {
    if (whileWaiting) {
      whileWaiting();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stopper.join();
  d.daemon = nullptr;
  d.port = 0;
  d.certificate.reset();
  if (d.watchdog.joinable()) {
    d.watchdog.join();
  }
}

size_t THttpServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(impl_->watchMutex);
  return impl_->watchCount;
}

void THttpServer::InterruptibleSleep(uint64_t ms) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.watchMutex);
  d.watchCv.wait_for(lock, std::chrono::milliseconds(ms), [&d] { return d.stopping; });
}

}  // namespace velloran::web
