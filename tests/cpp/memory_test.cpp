// Resident memory of the headless driver over a long run: 10,000 saves of a
// 100 KiB flow and 1,000 metadata listings, RSS sampled after every 1,000
// saves. Once warm it must level off: the last sample within 10% of the one
// at 2,000 saves. A leak of one flow copy per save would grow it by about
// 800 MiB; a buffer kept per worker thread, sized for the largest flow, grew
// it by a third as the saves reached one worker after another.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "driver_process.h"

namespace quillory::testing {
namespace {

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Keeps at most kWindow requests unanswered, as the page's save queue does,
// so the samples show what the driver keeps rather than a backlog of
// requests waiting in its queue.
class WindowedSender {
 public:
  static constexpr long kWindow = 8;
  explicit WindowedSender(DriverProcess& p) : p_(p) {}

  void send(const std::string& line) {
    wait_until(kWindow - 1);
    ASSERT_TRUE(p_.send(line));
    ++sent_;
  }
  // Waits until at most `left` requests are unanswered.
  void wait_until(long left) {
    while (sent_ - answered_ > left) {
      std::string got;
      ASSERT_TRUE(p_.read_answers(got, 60000)) << "driver ended early";
      pending_ += got;
      for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        ++answered_;
        if (line.find("\"err\"") != std::string::npos) errors_.push_back(line.substr(0, 200));
      }
    }
  }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  DriverProcess& p_;
  long sent_ = 0, answered_ = 0;
  std::string pending_;
  std::vector<std::string> errors_;
};

TEST(DriverMemory, LevelsOffOverTenThousandLargeSaves) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
  TempHome home;
  DriverProcess p(home.path());
  WindowedSender sender(p);
  std::string pad(100 * 1024 - 40, 'x');
  std::vector<long> samples;  // after 1,000, 2,000, ... 10,000 saves
  for (int n = 0; n < 10000; ++n) {
    // 100 flows rewritten in turn, each save with different bytes.
    for (int k = 0; k < 8; ++k) pad[static_cast<std::size_t>((n * 8 + k) % pad.size())] = static_cast<char>('a' + n % 26);
    std::string data = "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + pad + "\"}";
    sender.send(nlohmann::json{{"id", n},
                               {"cmd", "save_flow"},
                               {"args", {{"id", "flow-" + std::to_string(n % 100)}, {"name", "n"}, {"data", data}}}}
                    .dump() +
                "\n");
    if (n % 10 == 9) sender.send("{\"id\":-1,\"cmd\":\"get_all_flows_metadata\",\"args\":{}}\n");
    if (n % 1000 == 999) {
      sender.wait_until(0);
      samples.push_back(rss_kib(p.pid()));
    }
  }
  ASSERT_TRUE(sender.errors().empty()) << sender.errors().front();
  std::string line = "RSS (KiB) every 1,000 saves:";
  for (long s : samples) line += " " + std::to_string(s);
  std::printf("%s\n", line.c_str());
  ASSERT_EQ(samples.size(), 10u);
  ASSERT_GT(samples[1], 0);
  EXPECT_LE(samples[9], samples[1] * 11 / 10) << line;
}

}  // namespace
}  // namespace quillory::testing
