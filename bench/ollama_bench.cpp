// What the Ollama bridge costs the rest of the program.
//
// 1. save_flow and get_flow of a 100 KiB flow through the dispatch, with 64
//    generations pending against a server that holds them, against the same
//    calls with none pending. Target: within 1.1x. The holding server runs in
//    a child process: its 64 threads in this process would be measured too.
//    Each busy phase ends only when all 64 failures are answered, so no
//    phase runs beside the previous one's leftovers; the two phases swap
//    places every round.
// 2. generate_ollama_text through the dispatch for a 1 MiB answer, against a
//    floor doing the same work with plain library calls: read the arguments
//    (simdjson), write the request (nlohmann), one libcurl request, read the
//    answer (simdjson) and write the result (nlohmann). Target: within 1.3x.
//    The two sides swap places every sample.
//
// Runs with a throw-away HOME; prints medians in microseconds, the ratios and
// the bridge's overhead in microseconds.
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "base/json_out.h"
#include "dispatch/worker_pool.h"
#include "fake_ollama.h"
#include "main/startup.h"

namespace {

using namespace quillory;
using testing_support::FakeOllama;
using Clock = std::chrono::steady_clock;

constexpr int kPending = 64;
constexpr int kRounds = 10;
constexpr int kStorageSamples = 40;  // per round and phase, of each command
constexpr int kGenerateSamples = 8;  // per round and side

shell::Answer call(Dispatch& d, const std::string& cmd, std::string args) {
  std::promise<shell::Answer> done;
  auto f = done.get_future();
  shell::Invocation inv{cmd, std::move(args), "",
                        shell::Reply([&done](shell::Answer a) { done.set_value(std::move(a)); })};
  d.invoke_handler(inv);
  return f.get();
}

std::future<shell::Answer> start(Dispatch& d, const std::string& cmd, std::string args) {
  auto done = std::make_shared<std::promise<shell::Answer>>();
  auto f = done->get_future();
  shell::Invocation inv{cmd, std::move(args), "",
                        shell::Reply([done](shell::Answer a) { done->set_value(std::move(a)); })};
  d.invoke_handler(inv);
  return f;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void must(const shell::Answer& a, const char* what) {
  if (!a.ok) {
    std::fprintf(stderr, "%s failed: %s\n", what, a.body.c_str());
    std::exit(1);
  }
}

// A flow of about 100 KiB: source and prompt nodes with long texts.
std::string flow_data() {
  std::string data = "[";
  for (int i = 0; data.size() < 100 * 1024; ++i) {
    if (i) data += ',';
    data += R"({"id":"n)" + std::to_string(i) + R"(","type":"prompt","position":{"x":)" +
            std::to_string(i * 40) + R"(,"y":120},"data":{"prompt":)";
    append_json_string(data, std::string(900, 'a' + i % 26) + "\nline \"two\"");
    data += R"(,"model":"llama3","provider":"ollama"}})";
  }
  return data + "]";
}

// A server in a child process that accepts connections and never answers;
// it writes one byte to the parent per connection taken. Ends with kill().
class HoldingServer {
 public:
  HoldingServer() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 512) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe(taken_) != 0)
      std::exit(1);
    port_ = ntohs(a.sin_port);
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<int> held;
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        held.push_back(c);
        if (write(taken_[1], "x", 1) != 1) _exit(0);
      }
    }
    close(fd);
    close(taken_[1]);
  }
  ~HoldingServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(taken_[0]);
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void wait_taken(int n) {
    char buf[64];
    for (int got = 0; got < n;) {
      ssize_t r = read(taken_[0], buf, std::min<std::size_t>(sizeof buf, n - got));
      if (r <= 0) std::exit(1);
      got += static_cast<int>(r);
    }
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int taken_[2] = {-1, -1};
};

struct StorageTimes {
  std::vector<double> save, get;
};

void measure_storage(Dispatch& d, const std::string& save_args, const std::string& get_args,
                     StorageTimes& out) {
  for (int i = 0; i < kStorageSamples; ++i) {
    auto t0 = Clock::now();
    must(call(d, "save_flow", save_args), "save_flow");
    auto t1 = Clock::now();
    must(call(d, "get_flow", get_args), "get_flow");
    auto t2 = Clock::now();
    out.save.push_back(micros(t1 - t0));
    out.get.push_back(micros(t2 - t1));
  }
}

std::size_t collect(char* p, std::size_t size, std::size_t n, void* s) {
  static_cast<std::string*>(s)->append(p, size * n);
  return size * n;
}

// The floor: the generation as a plain program would make it. One request
// with a client of its own, as plain as libcurl goes, receiving in pieces as
// large as the bridge's, with the same headers and settings; around it the
// same JSON work as the bridge, by plain library calls.
std::string direct_generate(const std::string& args_json, double* request_us = nullptr) {
  thread_local simdjson::dom::parser args_parser, answer_parser;
  simdjson::dom::element args;
  std::string_view address, model, prompt;
  if (args_parser.parse(args_json).get(args) || args["address"].get(address) || args["model"].get(model) ||
      args["prompt"].get(prompt))
    std::exit(1);
  const std::string url = std::string(address) + "/api/generate";
  nlohmann::ordered_json request = {{"model", model},
                                    {"options", {{"temperature", 0.7}, {"top_k", 40}, {"top_p", 0.9}}},
                                    {"prompt", prompt},
                                    {"stream", false}};
  const std::string body = request.dump();

  std::string answer;
  CURL* e = curl_easy_init();
  curl_slist* h = curl_slist_append(nullptr, "Accept: */*");
  h = curl_slist_append(h, "Content-Type: application/json");
  h = curl_slist_append(h, "Expect:");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
  auto sent = Clock::now();
  CURLcode rc = curl_easy_perform(e);
  if (request_us) *request_us = micros(Clock::now() - sent);
  curl_slist_free_all(h);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) {
    std::fprintf(stderr, "direct request failed: %s\n", curl_easy_strerror(rc));
    std::exit(1);
  }

  simdjson::dom::element got;
  if (answer_parser.parse(answer).get(got)) std::exit(1);
  auto text = [&](const char* key) {
    std::string_view v;
    return got[key].get(v) == simdjson::SUCCESS ? v : std::string_view{};
  };
  auto number = [&](const char* key) {
    double v = 0;
    return got[key].get(v) == simdjson::SUCCESS ? v : 0.0;
  };
  auto count = [&](const char* key) {
    std::uint64_t v = 0;
    return got[key].get(v) == simdjson::SUCCESS ? v : 0;
  };
  nlohmann::ordered_json result = {{"text", text("response")},
                                   {"details",
                                    {{"total_duration", number("total_duration")},
                                     {"load_duration", number("load_duration")},
                                     {"prompt_eval_count", count("prompt_eval_count")},
                                     {"eval_count", count("eval_count")},
                                     {"model", text("model")}}}};
  return result.dump();
}

// A 1 MiB answer of lines of text, with the usual members around it.
std::string generate_answer() {
  std::string text;
  while (text.size() < (1u << 20)) text += "The quick brown fox jumps over the \"lazy\" dog, again. \n";
  std::string body = R"({"model":"llama3","created_at":"2024-05-01T10:00:00Z","response":)";
  append_json_string(body, text);
  body += R"(,"done":true,"total_duration":5043500667,"load_duration":5025959,)"
          R"("prompt_eval_count":26,"eval_count":290})";
  return body;
}

}  // namespace

int main() {
  tune_process();  // the app's process settings, as start-up makes them
  char home_tpl[] = "/tmp/quillory-bench-XXXXXX";
  if (!mkdtemp(home_tpl)) return 1;
  setenv("HOME", home_tpl, 1);

  FakeOllama server;
  WorkerPool pool;
  Services services = open_services(pool);
  auto dispatch = make_dispatch(services, pool);
  Dispatch& d = *dispatch;

  // ---- 1. storage with and without pending generations ----
  const std::string data = flow_data();
  std::string save_args = R"({"id":"bench-flow","name":"Bench","data":)";
  append_json_string(save_args, data);
  save_args += "}";
  const std::string get_args = R"({"id":"bench-flow"})";

  must(call(d, "save_flow", save_args), "save_flow");  // warm-up: table pages, caches
  StorageTimes idle, busy;
  auto idle_phase = [&] { measure_storage(d, save_args, get_args, idle); };
  auto busy_phase = [&] {
    std::vector<std::future<shell::Answer>> pending;
    {
      HoldingServer holder;
      std::string held_args =
          R"({"address":)" + json_string(holder.address()) + R"(,"model":"m","prompt":"p"})";
      for (int i = 0; i < kPending; ++i) pending.push_back(start(d, "generate_ollama_text", held_args));
      holder.wait_taken(kPending);
      measure_storage(d, save_args, get_args, busy);
      for (auto& f : pending)
        if (f.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
          std::fprintf(stderr, "a generation ended early\n");
          std::exit(1);
        }
    }  // the holder ends: every pending call is answered with its failure
    for (auto& f : pending)
      if (f.get().ok) {
        std::fprintf(stderr, "a held generation succeeded\n");
        std::exit(1);
      }
  };
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      idle_phase();
      busy_phase();
    } else {
      busy_phase();
      idle_phase();
    }
  }

  // ---- 2. the bridge's own cost for a 1 MiB answer ----
  const std::string gen_args =
      R"({"address":)" + json_string(server.address()) + R"(,"model":"m","prompt":"p"})";
  const std::string answer = generate_answer();
  server.on("/api/generate", {200, answer});
  std::vector<double> bridge, direct, direct_request;
  direct_generate(gen_args);
  must(call(d, "generate_ollama_text", gen_args), "generate_ollama_text");
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kGenerateSamples; ++i) {
      auto run_bridge = [&] {
        auto t0 = Clock::now();
        shell::Answer a = call(d, "generate_ollama_text", gen_args);
        bridge.push_back(micros(Clock::now() - t0));
        must(a, "generate_ollama_text");
      };
      auto run_direct = [&] {
        auto t0 = Clock::now();
        double request_us = 0;
        std::string result = direct_generate(gen_args, &request_us);
        direct.push_back(micros(Clock::now() - t0));
        direct_request.push_back(request_us);
        if (result.size() < (1u << 20)) std::exit(1);
      };
      if ((round * kGenerateSamples + i) % 2 == 0) {
        run_bridge();
        run_direct();
      } else {
        run_direct();
        run_bridge();
      }
    }
  }

  double save_idle = median(idle.save), save_busy = median(busy.save);
  double get_idle = median(idle.get), get_busy = median(busy.get);
  double gen_direct = median(direct), gen_bridge = median(bridge);
  std::printf("flow of %zu bytes, %d generations pending, %zu samples per phase, phases alternating\n",
              data.size(), kPending, idle.save.size());
  std::printf("save_flow  none pending %9.1f us   %d pending %9.1f us   ratio %.3f (target <= 1.1)   %+.1f us\n",
              save_idle, kPending, save_busy, save_busy / save_idle, save_busy - save_idle);
  std::printf("get_flow   none pending %9.1f us   %d pending %9.1f us   ratio %.3f (target <= 1.1)   %+.1f us\n",
              get_idle, kPending, get_busy, get_busy / get_idle, get_busy - get_idle);
  std::printf("generate, %zu byte answer, %zu samples per side, sides alternating\n", answer.size(),
              direct.size());
  std::printf("generate   floor        %9.1f us   dispatch   %9.1f us   ratio %.3f (target <= 1.3)   %+.1f us\n",
              gen_direct, gen_bridge, gen_bridge / gen_direct, gen_bridge - gen_direct);
  std::printf("           of the floor, the request alone %9.1f us, its JSON work %9.1f us\n",
              median(direct_request), gen_direct - median(direct_request));

  dispatch.reset();
  services = Services{};
  std::filesystem::remove_all(home_tpl);
  return 0;
}
