#include "slots/MaskedUrl.h"

#include <gtest/gtest.h>

namespace velloran::slots {
namespace {

TEST(MaskedUrlTest, ThePasswordIsMaskedAndNothingElse) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://user:secret@radio.example:8000/live", "http://user:***@radio.example:8000/live"},
      {"https://u:p@ss@host/x.mp3", "https://u:***@host/x.mp3"},  // an '@' in the password
      {"http://user:secret@host", "http://user:***@host"},
      {"http://host:8000/live", "http://host:8000/live"},
      {"http://user@host/live", "http://user@host/live"},  // no password
      {"http://host/x?a=b:c@d", "http://host/x?a=b:c@d"},  // an '@' after the host part
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskedUrl(c.url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace velloran::slots
