#include "base/json_check.h"

#include <mutex>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "base/utf8.h"

namespace quillory {
namespace {

// Builds nothing: only records the first fault.
struct FaultOnly : nlohmann::json_sax<nlohmann::json> {
  std::string fault;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    fault = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = fault.find("] "); fault.starts_with("[json.exception.") && end != std::string::npos)
      fault.erase(0, end + 2);
    return false;
  }
};

}  // namespace

std::optional<std::string> json_fault(std::string_view text) {
  // Fast path. simdjson refuses a few valid documents (integers beyond 64
  // bits, nesting deeper than 1024), so its "no" is only a hint.
  //
  // A parser keeps buffers sized for the largest document it has read, so
  // one per worker thread would hold that much per core. Saves are checked
  // one at a time on the storage lane, so the one shared parser is nearly
  // always free; when it is not, the call uses a parser of its own.
  // Never destroyed: a worker may still be checking a save at exit.
  static std::mutex* shared_mu = new std::mutex;
  static simdjson::dom::parser* shared = new simdjson::dom::parser;
  std::unique_lock lock(*shared_mu, std::try_to_lock);
  simdjson::dom::parser own;
  simdjson::dom::parser& fast = lock.owns_lock() ? *shared : own;
  simdjson::dom::element ignored;
  if (fast.parse(text.data(), text.size()).get(ignored) == simdjson::SUCCESS) return std::nullopt;
  if (lock.owns_lock()) lock.unlock();
  FaultOnly sax;
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &sax)) return std::nullopt;
  // The description quotes the bytes read last, which may stop inside a
  // character; it goes into answers and the log, so it must stay UTF-8.
  return valid_utf8(sax.fault);
}

}  // namespace quillory
