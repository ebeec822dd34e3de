#include "commands/files_url.h"

namespace quillory {
namespace {

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

std::string url_for_display(std::string_view url) {
  // "scheme:" or nested "blob:scheme:", then "//" and the authority.
  std::size_t i = 0;
  for (;;) {
    std::size_t j = i;
    while (j < url.size() && scheme_char(url[j])) ++j;
    if (j == i || j >= url.size() || url[j] != ':') return std::string(url);
    i = j + 1;
    if (url.substr(i, 2) == "//") break;
  }
  std::size_t start = i + 2;
  // The authority ends where the path, query or fragment begins. A
  // backslash is not taken as an end (browsers would), so a "@" behind one
  // still hides what precedes it: hiding too much is the safe mistake.
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += "***";
  out += url.substr(start + at);
  return out;
}

}  // namespace quillory
