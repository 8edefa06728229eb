#include "web/HttpResponse.h"

#include <string_view>

#include "core/HexText.h"
#include "web/MimeTable.h"

namespace velloran::web {

void THttpResponse::ServeFile(const std::string& path) {
  auto file = std::make_unique<TFileBodyStream>(path);
  contentType = MimeTypeForFile(path);
  if (contentDisposition.empty()) {
    contentDisposition = AttachmentDisposition(path);
  }
  stream = std::move(file);
}

std::string StripFolders(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    const char before = i == 0 ? ' ' : message[i - 1];
    const bool starts = message[i] == '/' && (before == ' ' || before == '"' || before == '\'' ||
                                              before == '(' || before == '=');
    if (!starts) {
      out.push_back(message[i++]);
      continue;
    }
    // A quoted path runs to its closing quote; any other to ": " (the reason that follows
    // it) or to the end of the message.
    size_t end = std::string::npos;
    if (before == '"' || before == '\'') {
      end = message.find(before, i);
    } else {
      end = message.find(": ", i);
    }
    if (end == std::string::npos) {
      end = message.size();
    }
    const std::string path = message.substr(i, end - i);
    const size_t slash = path.find_last_of('/');
    out += path.substr(slash + 1);
    i = end;
  }
  return out;
}

void THttpResponse::Fail(const std::string& message) {
  stream.reset();
  status = 500;
  reason = "Error";
  // Any logged-in reader sees this text: it names files, never the folders they lie in.
  body = StripFolders(message);
  redirect.clear();
  authRealm.clear();
}

std::string SanitizeHeaderValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string AttachmentDisposition(const std::string& path) {
  // Stored recording names of older databases separate their folders with "\".
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string plain;
  std::string encoded;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool safe = u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    plain.push_back(safe ? c : '_');
    const bool attrChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    if (attrChar) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      AppendHexByte(encoded, u, HexCase::kUpper);
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace velloran::web
