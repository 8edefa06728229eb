#pragma once
// A URL as the program shows it (log, tiles, web service): the password of credentials in it
// ("http://user:secret@host/") replaced by "***", so that it is never shown or logged in full.
// The URL that is used to connect is not changed.
// Thread contract: a pure function, any thread.
#include <string>

namespace velloran::slots {

std::string MaskedUrl(const std::string& url);

}  // namespace velloran::slots
