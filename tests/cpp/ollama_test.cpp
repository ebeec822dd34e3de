// The Ollama bridge against a fake server on the loopback: what it sends,
// how it reads every kind of answer, what it prints, and that pending
// requests leave the worker pool free.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "base/json_out.h"
#include "commands/ollama.h"
#include "commands/ollama_json.h"
#include "dispatch/dispatch.h"
#include "dispatch/net_loop.h"
#include "dispatch/worker_pool.h"
#include "fake_ollama.h"

namespace quillory {
namespace {

using testing_support::FakeOllama;
using Mode = FakeOllama::Mode;

// Redirects standard output (file descriptor 1) into a file while alive.
class CapturedStdout {
 public:
  CapturedStdout() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
  }
  ~CapturedStdout() {
    restore();
    std::fclose(file_);
  }
  // Everything written so far, as lines.
  std::vector<std::string> lines() {
    restore();
    std::rewind(file_);
    std::vector<std::string> out;
    char buf[4096];
    std::string cur;
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) cur.append(buf, n);
    std::size_t p = 0, e;
    while ((e = cur.find('\n', p)) != std::string::npos) {
      out.push_back(cur.substr(p, e - p));
      p = e + 1;
    }
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

std::string args(std::initializer_list<std::pair<const char*, std::string>> kv) {
  std::string out = "{";
  for (const auto& [k, v] : kv) {
    if (out.size() > 1) out += ',';
    append_json_string(out, k);
    out += ':';
    append_json_string(out, v);
  }
  return out + "}";
}

// A port with nothing listening on it.
int dead_port() {
  FakeOllama probe;
  return probe.port();
}

class OllamaBridge : public ::testing::Test {
 protected:
  OllamaBridge() {
    services_.pool = &pool_;
    services_.net = std::make_shared<NetLoop>();
    dispatch_ = std::make_unique<Dispatch>(ollama_commands(), services_, pool_);
  }

  std::future<shell::Answer> start(const std::string& cmd, const std::string& args_json) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    shell::Invocation call{cmd, args_json, "",
                           shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
    EXPECT_TRUE(dispatch_->invoke_handler(call));
    return future;
  }

  shell::Answer call(const std::string& cmd, const std::string& args_json) {
    auto f = start(cmd, args_json);
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " did not answer";
      return {};
    }
    return f.get();
  }

  shell::Answer check(const std::string& address) { return call("check_ollama", args({{"address", address}})); }
  shell::Answer list(const std::string& address) {
    return call("list_ollama_models", args({{"address", address}}));
  }
  shell::Answer generate(const std::string& address, const std::string& model = "m",
                         const std::string& prompt = "p") {
    return call("generate_ollama_text", args({{"address", address}, {"model", model}, {"prompt", prompt}}));
  }

  FakeOllama server_;
  WorkerPool pool_{2};
  Services services_;
  std::unique_ptr<Dispatch> dispatch_;
};

void expect_ok(const shell::Answer& a, const std::string& json) {
  EXPECT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, json);
}

void expect_err(const shell::Answer& a, const std::string& text) {
  EXPECT_FALSE(a.ok) << a.body;
  EXPECT_EQ(a.body, text);
}

// ---- check_ollama ----

TEST_F(OllamaBridge, CheckIsAvailableOnAnyAnswerWhateverItsStatus) {
  for (int status : {200, 404, 500}) {
    server_.on("/api/version", {status, "{\"version\":\"0.1\"}"});
    CapturedStdout out;
    expect_ok(check(server_.address()), "\"available\"");
    EXPECT_TRUE(out.lines().empty());
  }
  // A path with no answer set gets the fake's 404 text: still available.
  expect_ok(check(server_.address() + "/nothing"), "\"available\"");
}

TEST_F(OllamaBridge, CheckDoesNotWaitForTheBody) {
  server_.on("/api/version", {200, "{}", "application/json", Mode::HeadersThenHold});
  expect_ok(check(server_.address()), "\"available\"");
  server_.release();
}

TEST_F(OllamaBridge, CheckIsUnavailableWhenNoAnswerComes) {
  server_.on("/api/version", {200, "", "", Mode::Close});
  auto dir = std::filesystem::temp_directory_path() / ("ollama-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "api");
  std::ofstream(dir / "api" / "version") << "{}";

  const std::string cases[] = {
      "http://127.0.0.1:" + std::to_string(dead_port()),  // refused
      "",                                                   // no URL at all
      server_.address(),                                    // closed without an answer
      "127.0.0.1:" + std::to_string(server_.port()),        // no scheme: not guessed
      "file://" + dir.string(),                             // not an HTTP address
      std::string("http://127.0.0.1:") + std::to_string(server_.port()) + '\0' + "x",
  };
  for (const auto& address : cases) {
    SCOPED_TRACE(address);
    CapturedStdout out;
    expect_ok(check(address), "\"unavailable\"");
    auto lines = out.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Ollama check error: ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("Ollama check error: ").size());
  }
  std::filesystem::remove_all(dir);
  // Only the closed-connection case reached the server.
  EXPECT_EQ(server_.received().size(), 1u);
}

// ---- what goes on the wire ----

TEST_F(OllamaBridge, GetRequestsCarryOnlyAccept) {
  check(server_.address());
  list(server_.address());
  auto got = server_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/api/version");
  EXPECT_EQ(got[1].target, "/api/tags");
  for (const auto& r : got) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Accept"), std::vector<std::string>{"*/*"});
    EXPECT_TRUE(r.header("Content-Type").empty());
    EXPECT_TRUE(r.header("User-Agent").empty());
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(OllamaBridge, GenerateSendsTheCompactBodyWithOneContentType) {
  struct Case {
    std::string model, prompt, body;
  };
  const std::string big(2 << 20, 'x');  // large enough for libcurl's Expect header
  const Case cases[] = {
      {"m", "p",
       R"({"model":"m","options":{"temperature":0.7,"top_k":40,"top_p":0.9},"prompt":"p","stream":false})"},
      {"llama3:8b", "say \"hi\"\n\tnow \\ caf\xC3\xA9 \x01",
       R"({"model":"llama3:8b","options":{"temperature":0.7,"top_k":40,"top_p":0.9},"prompt":"say \"hi\"\n\tnow \\ caf)"
       "\xC3\xA9"
       R"( \u0001","stream":false})"},
      {"", big,
       R"({"model":"","options":{"temperature":0.7,"top_k":40,"top_p":0.9},"prompt":")" + big +
           R"(","stream":false})"},
  };
  server_.on("/api/generate", {200, R"({"response":"ok"})"});
  for (const auto& c : cases) generate(server_.address(), c.model, c.prompt);
  auto got = server_.received();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].method, "POST");
    EXPECT_EQ(got[i].target, "/api/generate");
    EXPECT_EQ(got[i].body, cases[i].body);
    EXPECT_EQ(got[i].header("Accept"), std::vector<std::string>{"*/*"});
    EXPECT_EQ(got[i].header("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_TRUE(got[i].header("Expect").empty());
  }
}

TEST_F(OllamaBridge, AddressIsUsedExactlyAsGiven) {
  server_.on("//api/tags", {200, R"({"models":[]})"});
  expect_ok(list(server_.address() + "/"), "[]");
  check(server_.address() + "/");
  generate(server_.address() + "/");
  auto got = server_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "//api/tags");
  EXPECT_EQ(got[1].target, "//api/version");
  EXPECT_EQ(got[2].target, "//api/generate");
}

// A file address names no server: each command refuses it with the client's
// own text, and nothing is read from the file.
TEST_F(OllamaBridge, FileAddressesFailWithTheRefusalText) {
  auto dir = std::filesystem::temp_directory_path() / ("ollama-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "api");
  std::ofstream(dir / "api" / "tags") << R"({"models":[{"name":"from-a-file"}]})";
  std::ofstream(dir / "api" / "generate") << R"({"response":"from a file"})";
  const std::string address = "file://" + dir.string();
  const std::regex refusal(R"(Protocol "file" (disabled|not supported).*)");
  struct Case {
    std::string cmd, line_prefix;
  };
  for (const Case& c : {Case{"list_ollama_models", "Ollama list models error: "},
                        Case{"generate_ollama_text", "Ollama generate error: "}}) {
    SCOPED_TRACE(c.cmd);
    CapturedStdout out;
    auto a = call(c.cmd, args({{"address", address}, {"model", "m"}, {"prompt", "p"}}));
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(std::regex_match(a.body, refusal)) << a.body;
    EXPECT_EQ(out.lines(), std::vector<std::string>{c.line_prefix + a.body});
  }
  CapturedStdout out;
  expect_ok(check(address), "\"unavailable\"");
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Ollama check error: Protocol \"file\" .+"))) << lines[0];
  std::filesystem::remove_all(dir);
}

// A redirect is the server's answer like any other: its body is read, the
// place it points to is never asked.
TEST_F(OllamaBridge, RedirectsAreAnswersAndNotFollowed) {
  FakeOllama::Answer moved{302, R"({"models":[{"name":"the 302's own"}],"response":"the 302's own"})"};
  moved.headers = {{"Location", "/elsewhere"}};
  for (const char* path : {"/api/version", "/api/tags", "/api/generate"}) server_.on(path, moved);
  server_.on("/elsewhere", {200, R"({"models":[{"name":"followed"}],"response":"followed"})"});

  expect_ok(check(server_.address()), "\"available\"");
  EXPECT_EQ(server_.received().size(), 1u);
  expect_ok(list(server_.address()), R"([{"name":"the 302's own","modified_at":0,"size":0}])");
  EXPECT_EQ(server_.received().size(), 2u);
  auto g = generate(server_.address());
  EXPECT_TRUE(g.ok) << g.body;
  EXPECT_EQ(g.body.rfind(R"({"text":"the 302's own",)", 0), 0u) << g.body;
  auto got = server_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "/api/version");
  EXPECT_EQ(got[1].target, "/api/tags");
  EXPECT_EQ(got[2].target, "/api/generate");
}

TEST_F(OllamaBridge, EveryCallOpensItsOwnConnection) {
  server_.on("/api/tags", {200, R"({"models":[]})"});
  for (int i = 0; i < 3; ++i) list(server_.address());
  auto got = server_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].connection, got[1].connection);
  EXPECT_NE(got[1].connection, got[2].connection);
}

TEST_F(OllamaBridge, ProxyEnvironmentIsIgnored) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
  const char* vars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* v : vars) ::setenv(v, dead.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  server_.on("/api/tags", {200, R"({"models":[{"name":"a","modified_at":1,"size":2}]})"});
  auto answer = list(server_.address());
  for (const char* v : vars) ::unsetenv(v);
  expect_ok(answer, R"([{"name":"a","modified_at":1,"size":2}])");
  EXPECT_EQ(server_.received().size(), 1u);
}

// ---- list_ollama_models ----

TEST_F(OllamaBridge, ListReadsModelsWithDefaults) {
  struct Case {
    int status;
    std::string answer;
    bool ok;
    std::string expected;  // the value, or the error text
  };
  const Case cases[] = {
      {200, R"({"models":[]})", true, "[]"},
      {200,
       R"({"models":[{"name":"a","modified_at":"2024-05-01T10:00:00Z","size":123,"digest":"x"},)"
       R"({"name":"b","modified_at":18446744073709551615,"size":-1},{"size":1.5},7,null,)"
       R"({"name":5,"modified_at":2.0,"size":1e3}]})",
       true,
       R"([{"name":"a","modified_at":0,"size":123},{"name":"b","modified_at":18446744073709551615,"size":0},)"
       R"({"name":"","modified_at":0,"size":0},{"name":"","modified_at":0,"size":0},)"
       R"({"name":"","modified_at":0,"size":0},{"name":"","modified_at":0,"size":0}])"},
      {200, R"({"models":[{"name":"caf\u00e9 \"q\""}]})", true,
       "[{\"name\":\"caf\xC3\xA9 \\\"q\\\"\",\"modified_at\":0,\"size\":0}]"},
      {200, "{}", false, "Invalid response format"},
      {200, "[]", false, "Invalid response format"},
      {200, R"({"models":{}})", false, "Invalid response format"},
      {200, R"({"models":null})", false, "Invalid response format"},
      {500, R"({"error":"boom"})", false, "Invalid response format"},
      // The status is not looked at: a 404 with a good body is a list.
      {404, R"({"models":[{"name":"x"}]})", true, R"([{"name":"x","modified_at":0,"size":0}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    server_.on("/api/tags", {c.status, c.answer});
    CapturedStdout out;
    auto a = list(server_.address());
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.body, c.expected);
    EXPECT_TRUE(out.lines().empty());
  }
}

// ---- generate_ollama_text ----

TEST_F(OllamaBridge, GenerateReadsTextAndDetails) {
  struct Case {
    int status;
    std::string answer;
    bool ok;
    std::string expected;
  };
  const std::string zero_details =
      R"("details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""})";
  const Case cases[] = {
      {200, R"({"response":"hi","total_duration":1500,"eval_count":7})", true,
       R"({"text":"hi","details":{"total_duration":1500.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":7,"model":""}})"},
      {200,
       R"({"model":"llama3","response":"a\nb","done":true,"total_duration":2.5e9,"load_duration":12.25,)"
       R"("prompt_eval_count":26,"eval_count":18446744073709551615})",
       true,
       R"({"text":"a\nb","details":{"total_duration":2500000000.0,"load_duration":12.25,"prompt_eval_count":26,)"
       R"("eval_count":18446744073709551615,"model":"llama3"}})"},
      {200, R"({"response":5,"total_duration":"1","load_duration":null,"prompt_eval_count":-3,"eval_count":1.5,"model":1})",
       true, R"({"text":"",)" + zero_details + "}"},
      {200, "{}", true, R"({"text":"",)" + zero_details + "}"},
      {200, "[1,2]", true, R"({"text":"",)" + zero_details + "}"},
      {200, R"({"error":42,"response":"hi"})", true, R"({"text":"hi",)" + zero_details + "}"},
      {500, R"({"error":"model 'x' not found"})", false, "model 'x' not found"},
      {200, R"({"error":"","response":"hi"})", false, ""},
      {404, R"({"error":"x","response":"hi"})", false, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    server_.on("/api/generate", {c.status, c.answer});
    CapturedStdout out;
    auto a = generate(server_.address());
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.body, c.expected);
    EXPECT_TRUE(out.lines().empty());
  }
}

TEST_F(OllamaBridge, BodyIsDecodedByItsCharset) {
  const std::string details =
      R"("details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""})";
  server_.on("/api/generate", {200, "{\"response\":\"caf\xE9\"}", "application/json; charset=ISO-8859-1"});
  expect_ok(generate(server_.address()), "{\"text\":\"caf\xC3\xA9\"," + details + "}");
  // Bytes that are not UTF-8 in a UTF-8 body become U+FFFD.
  server_.on("/api/generate", {200, "{\"response\":\"a\xFF" "b\"}", "application/json"});
  expect_ok(generate(server_.address()), "{\"text\":\"a\xEF\xBF\xBD" "b\"," + details + "}");
}

// ---- failures ----

TEST_F(OllamaBridge, SendFailuresArePrintedAndReturned) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
  struct Case {
    std::string cmd, prefix;
  };
  for (const Case& c : {Case{"list_ollama_models", "Ollama list models error: "},
                        Case{"generate_ollama_text", "Ollama generate error: "}}) {
    SCOPED_TRACE(c.cmd);
    for (const std::string& address : {dead, std::string("not a url")}) {
      CapturedStdout out;
      auto a = call(c.cmd, args({{"address", address}, {"model", "m"}, {"prompt", "p"}}));
      EXPECT_FALSE(a.ok);
      EXPECT_FALSE(a.body.empty());
      auto lines = out.lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.prefix + a.body);
    }
  }
}

TEST_F(OllamaBridge, BadBodiesFailWithoutAConsoleLine) {
  struct Case {
    FakeOllama::Answer answer;
    bool reader_error;  // the JSON reader's text, not the client's
  };
  const Case cases[] = {
      {{200, "not json"}, true},
      {{200, "<html>502 Bad Gateway</html>", "text/html"}, true},
      {{200, ""}, true},
      {{200, R"({"models":[)"}, true},
      {{200, R"({"response":"cut)", "application/json", Mode::HeadersThenClose}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    server_.on("/api/tags", c.answer);
    server_.on("/api/generate", c.answer);
    CapturedStdout out;
    for (const auto& a : {list(server_.address()), generate(server_.address())}) {
      EXPECT_FALSE(a.ok);
      EXPECT_FALSE(a.body.empty());
      EXPECT_NE(a.body, "Invalid response format");
    }
    EXPECT_TRUE(out.lines().empty());
  }
}

// ---- concurrency ----

TEST_F(OllamaBridge, PendingGenerationsHoldNoWorker) {
  server_.on("/api/generate", {200, R"({"response":"done"})", "application/json", Mode::Hold});
  server_.on("/api/tags", {200, R"({"models":[]})"});
  constexpr int kPending = 64;  // against a pool of two workers
  std::vector<std::future<shell::Answer>> pending;
  for (int i = 0; i < kPending; ++i)
    pending.push_back(start("generate_ollama_text",
                            args({{"address", server_.address()}, {"model", "m"}, {"prompt", "p"}})));
  ASSERT_TRUE(server_.wait_held(kPending));

  expect_ok(list(server_.address()), "[]");
  expect_ok(check("http://127.0.0.1:" + std::to_string(server_.port())), "\"available\"");
  for (auto& f : pending) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  server_.release();
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto a = f.get();
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body.rfind(R"({"text":"done",)", 0), 0u);
  }
}

TEST_F(OllamaBridge, LargeAnswersArriveWhole) {
  std::string text(3 << 20, 'y');
  text[12345] = '"';  // escaped on the way out
  std::string body = R"({"response":")";
  body += std::string(text).replace(12345, 1, "\\\"");
  body += R"(","eval_count":3})";
  server_.on("/api/generate", {200, body});
  auto a = generate(server_.address());
  ASSERT_TRUE(a.ok);
  std::string expected = R"({"text":)" + json_string(text) +
                         R"(,"details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":3,"model":""}})";
  EXPECT_EQ(a.body, expected);
}

TEST_F(OllamaBridge, MissingArgumentSendsNothing) {
  auto a = call("generate_ollama_text", args({{"address", server_.address()}, {"model", "m"}}));
  expect_err(a,
             "invalid args `prompt` for command `generate_ollama_text`: command generate_ollama_text "
             "missing required key prompt");
  EXPECT_TRUE(server_.received().empty());
}

// ---- number writing ----

TEST(OllamaJson, DurationsAlwaysHaveAFractionPart) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {1500, "1500.0"},        {0, "0.0"},           {1.25, "1.25"},
      {-0.5, "-0.5"},          {2.5e9, "2500000000.0"}, {1e20, "1.0e+20"},
      {1.5e-7, "1.5e-07"},     {HUGE_VAL, "null"},   {-HUGE_VAL, "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_double(out, c.v);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace quillory
