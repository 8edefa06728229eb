#pragma once
// The stored form of a web-server password: MD5 over the fixed salt followed by the password's
// bytes, as 32 upper-case hexadecimal digits in digest order. Stored hashes must keep
// verifying, so salt, encoding, digest and letter case never change:
//   - the bytes are the password's Windows-1252 form when every character has one (the form
//     older versions stored, their hashes being made from the ANSI code page), else its UTF-8
//     bytes; ASCII passwords give the same bytes either way;
//   - HashWebPasswordUtf8 is the hash of the UTF-8 bytes, which this program stored for
//     non-ASCII passwords before; a log-in accepts a stored hash of either form.
// Thread contract: pure functions, any thread.
#include <optional>
#include <string>

namespace velloran::web {

inline constexpr const char* kWebPasswordSalt = "QuorvexTamblinPrade";

std::string HashWebPassword(const std::string& password);
std::string HashWebPasswordUtf8(const std::string& password);

// The Windows-1252 bytes of UTF-8 text; nullopt when the text is not valid UTF-8 or holds a
// character that Windows-1252 lacks.
std::optional<std::string> Utf8ToWindows1252(const std::string& text);

}  // namespace velloran::web

namespace velloran::web {

// Compares two texts in a time that depends only on their lengths, not on where they differ
// (log-in names and password hashes).
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace velloran::web
