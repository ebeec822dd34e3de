// The headless driver as a black box: start-up lines and fatal failures,
// answer lines, save ordering and hostile input (SIGKILL: kill_test.cpp).
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "driver_process.h"

namespace quillory::testing {
namespace {

// The first stdout line of every start, printed even when start-up then fails.
const std::string kBanner = "=== QUILLORY APPLICATION STARTING ===\n";

// The driver reads one request per line, so each JSON object is dumped on one line and ended with
// a newline.
std::string request(int id, const std::string& cmd, const nlohmann::json& args) {
  return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
}

// Parses each answer line; json::parse throws on a line that is not JSON, which fails the calling
// test.
std::vector<nlohmann::json> answer_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Two processes use one home in turn. The first finds no settings table, answers a metadata read
// and saves flow "f", then exits. The second finds the id column already there and reads "f" back.
// Request ids can be numbers or strings and are echoed with the same type.
TEST(Driver, StartsLikeTheAppAndAnswersOnFd3) {
  TempHome home;
  {
    // Scoped so that this process is finished and destroyed before the second one opens the same
    // database.
    DriverProcess p(home.path());
    p.send(request(1, "get_all_flows_metadata", nlohmann::json::object()));
    p.send("{\"id\":\"two\",\"cmd\":\"save_flow\",\"args\":{\"id\":\"f\",\"name\":\"n\",\"data\":\"{\\\"a\\\": 1}\"}}\n");
    auto f = p.finish();
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, kBanner + "Settings table doesn't exist yet, no migration needed\n");
    EXPECT_EQ(f.err, "");
    // Storage answers come in arrival order.
    EXPECT_EQ(f.answers, "{\"id\":1,\"ok\":[]}\n{\"id\":\"two\",\"ok\":null}\n");
  }
  DriverProcess p(home.path());
  p.send(request(3, "get_flow", {{"id", "f"}}));
  p.send(request(4, "nope", nlohmann::json::object()));
  auto f = p.finish();
  EXPECT_EQ(f.out, kBanner + "Settings table already has id column, no migration needed\n");
  // The unknown name is answered on the reader thread, so either may come first.
  auto answers = answer_lines(f.answers);
  ASSERT_EQ(answers.size(), 2u);
  // Moves the unknown-name answer (id 4) to index 0, whatever its arrival order.
  if (answers[0]["id"] == 3) std::swap(answers[0], answers[1]);
  EXPECT_EQ(answers[0], nlohmann::json::parse(R"({"id":4,"err":"Command nope not found"})"));
  // The flow data comes back as the exact stored text, including the space after the colon.
  EXPECT_EQ(answers[1]["ok"]["data"], "{\"a\": 1}");
}

// Each case breaks the home before start-up: a file where the app directory belongs, a directory
// where the database file belongs, or 4096 'x' bytes as the database.
TEST(Driver, StartUpFailuresEndTheProcessWithTheirMessage) {
  struct {
    const char* name;
    void (*prepare)(const TempHome&);
    std::string stderr_has;
  } cases[] = {
      {"app dir is a file", [](const TempHome& h) { std::ofstream(h.app_dir()) << "x"; },
       "Failed to create app directory: "},
      {"database is a folder",
       [](const TempHome& h) { std::filesystem::create_directories(h.db_file()); },
       "Failed to initialize database: "},
      {"not a database",
       [](const TempHome& h) {
         // The directory must exist first so that the database path can be written as a plain
         // file.
         std::filesystem::create_directories(h.app_dir());
         std::ofstream(h.db_file()) << std::string(4096, 'x');
       },
       "Error checking if settings table exists: file is not a database\n"
       "Failed to initialize database: file is not a database\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.prepare(home);
    DriverProcess p(home.path());
    auto f = p.finish();
    // The process must end by a signal or a non-zero exit, with only the banner on stdout, the
    // named failure on stderr, and no answer.
    EXPECT_TRUE(WIFSIGNALED(f.status) || (WIFEXITED(f.status) && WEXITSTATUS(f.status) != 0));
    EXPECT_EQ(f.out, kBanner);
    EXPECT_NE(f.err.find(c.stderr_has), std::string::npos) << f.err;
    EXPECT_EQ(f.answers, "");
  }
}

// Each save is smaller than the one before, so a later save would finish
// first if saves ran side by side: the answers and the row show they did not.
TEST(Driver, ShrinkingSavesOfOneFlowAnswerInOrderAndLeaveTheLastOneSent) {
  TempHome home;
  DriverProcess p(home.path());
  // Save i carries (201 - i) * 2000 bytes of 'x': 400000 for save 1, down to 2000 for save 200.
  constexpr int kSaves = 200;
  std::string batch;
  for (int i = 1; i <= kSaves; ++i)
    batch += request(i, "save_flow",
                     {{"id", "same"}, {"name", "v" + std::to_string(i)},
                      {"data", "[\"" + std::string(static_cast<std::size_t>(kSaves + 1 - i) * 2000, 'x') +
                                   "\"]"}});
  // Read after every save. It must see the last save: name "v200" and data of 2000 'x' plus two
  // brackets and two quotes, 2004 characters.
  batch += request(0, "get_flow", {{"id", "same"}});
  // The whole batch goes in one send, so requests queue up faster than the driver answers them.
  p.send(batch);
  auto f = p.finish();
  auto answers = answer_lines(f.answers);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kSaves + 1));
  std::vector<int> ids, expected;
  for (int i = 0; i < kSaves; ++i) {
    ids.push_back(answers[i]["id"].get<int>());
    expected.push_back(i + 1);
    EXPECT_TRUE(answers[i].contains("ok") && answers[i]["ok"].is_null()) << answers[i].dump();
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(answers.back()["id"], 0);
  EXPECT_EQ(answers.back()["ok"]["name"], "v" + std::to_string(kSaves));
  EXPECT_EQ(answers.back()["ok"]["data"].get<std::string>().size(), 2000u + 4);
}

// Random requests plus six hand-made lines. The process must exit 0, give exactly one answer per
// line, and each answer must carry exactly one of "ok" or "err".
TEST(Driver, HostileInputNeverCrashesAndEveryLineIsAnswered) {
  TempHome home;
  const char* commands[] = {"save_flow", "get_flow", "get_all_flows", "get_all_flows_metadata",
                            "delete_flow", "save_chat", "get_chat", "list_chats_for_flow",
                            "delete_chat", "save_setting", "get_setting", "get_all_settings",
                            "save_prompt", "get_all_prompts", "delete_prompt"};
  const char* keys[] = {"id", "name", "data", "flowId", "messages", "key", "value", "prompt",
                        "modelProvider", "model", "modelConfig"};
  // Values include numbers outside i64 and double range (1e400, 2^64), NUL and lone-surrogate
  // escapes, deep nesting and a truncated JSON text inside a string.
  const char* values[] = {"null", "true", "0", "-1", "1.5", "1e400", "18446744073709551616",
                          "\"\"", "\" \"", "\"\\u0000\"", "\"a\\u0000b\"", "\"\\ud800\"", "[]",
                          "{}", "[[[[[[[[]]]]]]]]", "\"{\\\"a\\\":\"", "\"null\"",
                          "\"openai_api_key\"", "9223372036854775807"};
  // A fixed seed makes the 1500 requests the same on every run.
  std::mt19937 rng(7);
  std::string batch;
  int lines = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string args = "{";
    for (const char* k : keys) {
      // About one key in three is left out, so missing-key errors are mixed in with type errors.
      if (rng() % 3 == 0) continue;
      if (args.size() > 1) args += ",";
      args += std::string("\"") + k + "\":" + values[rng() % std::size(values)];
    }
    args += "}";
    batch += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"" + commands[rng() % std::size(commands)] +
             "\",\"args\":" + args + "}\n";
    ++lines;
  }
  // Raw bytes that are not UTF-8, a broken line, a huge id, a huge value.
  batch += "{\"id\":9001,\"cmd\":\"get_flow\",\"args\":{\"id\":\"\xff\xfe\"}}\n";
  // A line cut off after "cmd": it still counts toward the expected answers.
  batch += "{\"id\":9002,\"cmd\":\n";
  // A 3 MiB id (3 << 20 = 3145728 bytes); the next line holds a 5 MiB setting value.
  batch += request(9003, "save_flow", {{"id", std::string(3 << 20, 'i')}, {"name", "n"}, {"data", "{}"}});
  batch += request(9004, "save_setting", {{"key", "k"}, {"value", std::string(5 << 20, 'v')}});
  // The length 6 keeps the NUL inside the string instead of ending it at "nul".
  batch += request(9005, "save_flow", {{"id", std::string("nul\0id", 6)}, {"name", "n"}, {"data", "[]"}});
  batch += request(9006, "get_flow", {{"id", std::string("nul\0id", 6)}});
  lines += 6;
  DriverProcess p(home.path());
  p.send(batch);
  auto f = p.finish();
  ASSERT_EQ(f.status, 0) << f.err;
  auto answers = answer_lines(f.answers);
  EXPECT_EQ(static_cast<int>(answers.size()), lines);
  for (auto& a : answers) EXPECT_TRUE(a.contains("ok") != a.contains("err")) << a.dump();
  // NUL bytes inside strings are stored faithfully.
  EXPECT_EQ(answers.back()["ok"]["id"], std::string("nul\0id", 6));
}

// The id is repeated in the answer line, so a line whose id is not JSON is
// refused whole rather than echoed (found by the request fuzzer).
TEST(Driver, AnswerLinesStayJsonWhateverTheRequestId) {
  // Each id is malformed JSON (broken quoting, "1d1", "tru", a double comma, a missing value), so
  // no part of the line parses.
  const std::string lines[] = {
      R"({"id":{"id":"mc,1d1,"cmd":"delete_flow","args":{"id":"get_flow","args":"h:"a{"id"":"a}"}})",
      R"({"id":1d1,"cmd":"get_all_prompts","args":{}})",
      R"({"id":tru,"cmd":"get_all_prompts","args":{}})",
      R"({"id":[1,,2],"cmd":"get_all_prompts","args":{}})",
      R"({"id":{"a":},"cmd":"get_all_prompts","args":{}})",
  };
  TempHome home;
  DriverProcess p(home.path());
  std::string batch;
  for (auto& l : lines) batch += l + "\n";
  batch += request(7, "get_all_prompts", nlohmann::json::object());
  p.send(batch);
  auto f = p.finish();
  ASSERT_EQ(f.status, 0) << f.err;
  auto answers = answer_lines(f.answers);  // throws on a line that is not JSON
  ASSERT_EQ(answers.size(), std::size(lines) + 1);
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    // With no id that can be trusted, the answer carries a null id and an error that starts with
    // "invalid request: ".
    EXPECT_EQ(answers[i]["id"], nullptr) << lines[i];
    EXPECT_EQ(answers[i]["err"].get<std::string>().rfind("invalid request: ", 0), 0u) << lines[i];
  }
  // A valid request after the bad lines is still answered normally, so bad lines never stop the
  // reader.
  EXPECT_EQ(answers.back(), nlohmann::json::parse(R"({"id":7,"ok":[]})"));
}

}  // namespace
}  // namespace quillory::testing
