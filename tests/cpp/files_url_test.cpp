// URLs on the console: user names and passwords hidden, everything else
// as given.
#include <gtest/gtest.h>

#include "commands/files_url.h"

namespace quillory {
namespace {

TEST(UrlForDisplay, HidesUserInformationOnly) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:secret@example.com/a?b=c#d", "https://***@example.com/a?b=c#d"},
      {"http://user@127.0.0.1:8080/x", "http://***@127.0.0.1:8080/x"},
      {"http://:pw@host", "http://***@host"},
      {"https://a@b:c@host/p", "https://***@host/p"},          // the last "@" ends the user part
      {"https://u:p%40ss@host/", "https://***@host/"},
      {"https://host\\@u:p@evil/x", "https://***@evil/x"},     // hiding too much is the safe side
      {"blob:https://u:p@host/0b6f", "blob:https://***@host/0b6f"},
      {"HTTPS://U:P@HOST", "HTTPS://***@HOST"},
      {"https://example.com/a@b", "https://example.com/a@b"},  // "@" in the path is not a user
      {"https://example.com?to=a@b", "https://example.com?to=a@b"},
      {"https://example.com#a@b", "https://example.com#a@b"},
      {"https://example.com/files/report.pdf", "https://example.com/files/report.pdf"},
      {"blob:quillory://localhost/0b6f", "blob:quillory://localhost/0b6f"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"user:pw@host/x", "user:pw@host/x"},  // not a URL with an authority
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_for_display(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace quillory
