// The storage commands through the dispatch: answers, error texts, error-log
// and console lines, wire forms.
#include <regex>

#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace quillory::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// JSON arguments for save_flow; json_string escapes each value, so a test can pass any bytes.
std::string flow_args(const std::string& id, const std::string& name, const std::string& data) {
  return R"({"id":)" + json_string(id) + R"(,"name":)" + json_string(name) + R"(,"data":)" +
         json_string(data) + "}";
}

// A failed ASSERT here leaves only this helper, with SQLite's message attached; the calling test
// goes on.
void exec_sql(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
}

// Reads the first column of the first row; the length comes from sqlite3_column_bytes, so an
// embedded NUL survives, and a failed prepare, no row or NULL all give "".
std::string scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    out.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
               static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  sqlite3_finalize(st);
  return out;
}

// Times are the only thing a test cannot know: replace them with T.
std::string untimed(const std::string& json) {
  // Turns "created_at":1712345678 into "created_at":T, so whole answers can be compared.
  static const std::regex times(R"re("(created_at|updated_at)":\d+)re");
  return std::regex_replace(json, times, "\"$1\":T");
}

TEST(FlowCommands, ArgumentChecksAreReturnedAndLogged) {
  TempHome home;
  Backend b(home);
  // An empty expected text means the exact parser message is not pinned, and only its prefix is
  // checked.
  struct {
    std::string id, name, data, expected;
  } cases[] = {
      {"", "", "", "Flow ID cannot be empty"},
      {"a", "", "", "Flow name cannot be empty"},
      {"a", "n", "", "Flow data cannot be empty"},
      {"a", "n", " ",
       "Invalid JSON data in flow: parse error at line 1, column 2: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {"a", "n", "{} x", ""},  // trailing garbage: checked by prefix below
      {"a", "n", "[1,]", ""},
  };
  // The expected log is built from the texts actually returned, so every logged line must equal
  // its answer.
  std::string expected_log;
  for (auto& c : cases) {
    auto a = b.call("save_flow", flow_args(c.id, c.name, c.data));
    ASSERT_FALSE(a.ok);
    if (c.expected.empty())
      EXPECT_TRUE(a.body.starts_with("Invalid JSON data in flow: ")) << a.body;
    else
      EXPECT_EQ(a.body, c.expected);
    expected_log += "] ERROR: " + a.body + "\n";
  }
  // One line per failure, each "[YYYY-MM-DD HH:MM:SS] ERROR: text".
  std::string log = error_log(home);
  // Removing the "[YYYY-MM-DD HH:MM:SS" stamp leaves "] ERROR: text" per line; with the
  // concatenation this also proves the order and that nothing else was logged.
  EXPECT_EQ(std::regex_replace(log, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), ""),
            expected_log);
  // No rejected save leaves a flow behind.
  EXPECT_EQ(b.call("get_all_flows_metadata").body, "[]");
}

// The reader's description quotes the bytes it read last, which may end
// inside a character: the text returned and logged stays UTF-8 (found by
// the request fuzzer).
TEST(FlowCommands, JsonFaultTextsStayUtf8) {
  TempHome home;
  Backend b(home);
  // Each input has a multi-byte character right where parsing fails, so a quote of the last bytes
  // read could cut that character in two.
  for (std::string bad : {"{\"label\"\xc3\xa9}", "[\"a\"\xe2\x82\xac]", "{\"x\":1\xf0\x9f\x98\x80}"}) {
    SCOPED_TRACE(bad);
    std::string text = json_string(bad);
    auto flow = b.call("save_flow", "{\"id\":\"f\",\"name\":\"n\",\"data\":" + text + "}");
    // Chat messages go through the same JSON check under their own prefix.
    auto chat = b.call("save_chat", "{\"id\":\"c\",\"flowId\":\"f\",\"messages\":" + text + "}");
    ASSERT_FALSE(flow.ok);
    ASSERT_FALSE(chat.ok);
    EXPECT_TRUE(flow.body.starts_with("Invalid JSON data in flow: ")) << flow.body;
    EXPECT_TRUE(chat.body.starts_with("Invalid JSON in chat messages: ")) << chat.body;
    EXPECT_TRUE(simdjson::validate_utf8(flow.body)) << flow.body;
    EXPECT_TRUE(simdjson::validate_utf8(chat.body)) << chat.body;
  }
  // The log file must stay valid UTF-8 as well as the answers.
  EXPECT_TRUE(simdjson::validate_utf8(error_log(home)));
}

TEST(FlowCommands, AnyJsonValueIsStoredUnreadAndAnsweredAsAString) {
  TempHome home;
  Backend b(home);
  for (std::string data : {"null", "42", "\"s\"", "{}", " [1, {\"a\": \"\\u00e9\"}] \n",
                           "123456789012345678901234567890", "[[[[[[[[[[1]]]]]]]]]]"}) {
    SCOPED_TRACE(data);
    ASSERT_EQ(show(b.call("save_flow", flow_args("f", "name", data))), ok("null"));
    auto got = b.call("get_flow", R"({"id":"f"})");
    EXPECT_EQ(untimed(got.body), R"({"id":"f","name":"name","data":)" + json_string(data) +
                                     R"(,"created_at":T,"updated_at":T})");
  }
  // Nesting deeper than the fast validator allows is still JSON.
  std::string deep = std::string(3000, '[') + std::string(3000, ']');
  // A 3000-deep array is still accepted as valid JSON.
  EXPECT_EQ(show(b.call("save_flow", flow_args("deep", "d", deep))), ok("null"));
}

TEST(FlowCommands, TextsTravelFaithfullyIncludingControlsAndNul) {
  TempHome home;
  Backend b(home);
  // The NUL is appended as a char because the string constructor stops at the first NUL of a
  // literal.
  std::string name = std::string("quote\" back\\ tab\t nl\n nul") + '\0' + " \x01 é 🙂 \u2028";
  std::string data = "{\"k\":\"" + std::string(40, 'x') + "\\\"\\n\"}";
  ASSERT_TRUE(b.call("save_flow", flow_args("id\"1", name, data)).ok);
  auto got = b.call("get_flow", R"({"id":"id\"1"})");
  EXPECT_EQ(untimed(got.body), "{\"id\":\"id\\\"1\",\"name\":" + json_string(name) +
                                   ",\"data\":" + json_string(data) +
                                   ",\"created_at\":T,\"updated_at\":T}");
  EXPECT_NE(got.body.find(R"(nul\u0000 \u0001 é 🙂)"), std::string::npos) << got.body;
}

TEST(FlowCommands, ListsAreNewestFirstAndMetadataHasEmptyData) {
  TempHome home;
  Backend b(home);
  ASSERT_TRUE(b.call("save_flow", flow_args("old", "Old", "[]")).ok);
  ASSERT_TRUE(b.call("save_flow", flow_args("new", "New", "[1]")).ok);
  // Setting times by hand fixes the list order instead of leaving it to the save clock.
  exec_sql(b.raw(), "UPDATE flows SET updated_at = 100, created_at = 100 WHERE id = 'old'");
  exec_sql(b.raw(), "UPDATE flows SET updated_at = 200, created_at = 150 WHERE id = 'new'");
  // The metadata list carries "data":"" for every flow, whatever was stored.
  EXPECT_EQ(b.call("get_all_flows_metadata").body,
            R"([{"id":"new","name":"New","data":"","created_at":150,"updated_at":200},)"
            R"({"id":"old","name":"Old","data":"","created_at":100,"updated_at":100}])");
  CaptureStdout();
  auto all = b.call("get_all_flows");
  std::string out = GetCapturedStdout();
  EXPECT_EQ(all.body, R"([{"id":"new","name":"New","data":"[1]","created_at":150,"updated_at":200},)"
                      R"({"id":"old","name":"Old","data":"[]","created_at":100,"updated_at":100}])");
  // One console line on entry, and one echoing the whole result in a struct-like form with bare
  // numbers and quoted texts.
  EXPECT_EQ(out,
            "=== GET_ALL_FLOWS COMMAND CALLED ===\n"
            "=== GET_ALL_FLOWS RESULT: Ok([Flow { id: \"new\", name: \"New\", data: \"[1]\", "
            "created_at: 150, updated_at: 200 }, Flow { id: \"old\", name: \"Old\", data: \"[]\", "
            "created_at: 100, updated_at: 100 }]) ===\n");
}

TEST(FlowCommands, GetAllFlowsOnEmptyTableAndDebugEscapes) {
  TempHome home;
  Backend b(home);
  CaptureStdout();
  EXPECT_EQ(show(b.call("get_all_flows")), ok("[]"));
  EXPECT_EQ(GetCapturedStdout(),
            "=== GET_ALL_FLOWS COMMAND CALLED ===\n=== GET_ALL_FLOWS RESULT: Ok([]) ===\n");

  ASSERT_TRUE(b.call("save_flow", flow_args("a", "t\"\\\t\r\n\x01", "{}")).ok);
  exec_sql(b.raw(), "UPDATE flows SET created_at = 1, updated_at = 2");
  CaptureStdout();
  b.call("get_all_flows");
  EXPECT_EQ(GetCapturedStdout(),
            "=== GET_ALL_FLOWS COMMAND CALLED ===\n=== GET_ALL_FLOWS RESULT: Ok([Flow { id: \"a\", "
            "name: \"t\\\"\\\\\\t\\r\\n\\u{1}\", data: \"{}\", created_at: 1, updated_at: 2 }]) ===\n");
}

TEST(FlowCommands, AnUnreadableRowFailsTheWholeListWithLogAndConsoleLines) {
  TempHome home;
  Backend b(home);
  ASSERT_TRUE(b.call("save_flow", flow_args("good", "g", "{}")).ok);
  ASSERT_TRUE(b.call("save_flow", flow_args("bad", "b", "{}")).ok);
  // A blob in the name column makes the row unreadable as text; the reason names the type, the
  // column index (1) and the column.
  exec_sql(b.raw(), "UPDATE flows SET name = X'00' WHERE id = 'bad'");
  const std::string why = "Invalid column type Blob at index: 1, name: name";
  CaptureStdout();
  EXPECT_EQ(show(b.call("get_all_flows")), err(why));
  // A failed list prints an extra LIST_FLOWS ERROR line between the entry and result lines.
  EXPECT_EQ(GetCapturedStdout(), "=== GET_ALL_FLOWS COMMAND CALLED ===\n=== LIST_FLOWS ERROR: " +
                                     why + " ===\n=== GET_ALL_FLOWS RESULT: Err(\"" + why +
                                     "\") ===\n");
  // The log line gets a "Failed to list flows: " prefix that the returned text does not have.
  EXPECT_NE(error_log(home).find("] ERROR: Failed to list flows: " + why + "\n"), std::string::npos);
  // The metadata list and a single get of the bad row fail with the same bare text.
  EXPECT_EQ(show(b.call("get_all_flows_metadata")), err(why));
  EXPECT_EQ(show(b.call("get_flow", R"({"id":"bad"})")), err(why));
}

TEST(FlowCommands, ResaveKeepsCreationTimeAndReplacesContent) {
  TempHome home;
  Backend b(home);
  ASSERT_TRUE(b.call("save_flow", flow_args("f", "First", "[1]")).ok);
  exec_sql(b.raw(), "UPDATE flows SET created_at = 1000, updated_at = 1000");
  ASSERT_TRUE(b.call("save_flow", flow_args("f", "Second", "[2]")).ok);
  // The re-save replaced name and data but kept the created_at of 1000.
  EXPECT_EQ(scalar(b.raw(), "SELECT name || data || created_at FROM flows WHERE id='f'"),
            "Second[2]1000");
  // updated_at moves past the value set by hand, and the re-save stays one row.
  EXPECT_GT(std::stoll(scalar(b.raw(), "SELECT updated_at FROM flows")), 1000);
  EXPECT_EQ(scalar(b.raw(), "SELECT COUNT(*) FROM flows"), "1");
}

TEST(FlowCommands, DeleteAnswersNullAndForeignKeysGuardChats) {
  TempHome home;
  Backend b(home);
  // Deleting an id that does not exist still answers null.
  EXPECT_EQ(show(b.call("delete_flow", R"({"id":"none"})")), ok("null"));
  ASSERT_TRUE(b.call("save_flow", flow_args("f", "F", "{}")).ok);
  ASSERT_EQ(show(b.call("save_chat", R"({"id":"c","flowId":"f","messages":"[]"})")), ok("null"));
  // While a chat points at the flow, the delete is refused and the flow remains.
  EXPECT_EQ(show(b.call("delete_flow", R"({"id":"f"})")), err("FOREIGN KEY constraint failed"));
  EXPECT_NE(b.call("get_flow", R"({"id":"f"})").body, "null");
  // A re-save of a flow with chats is an update, not a delete and insert.
  EXPECT_EQ(show(b.call("save_flow", flow_args("f", "F2", "{}"))), ok("null"));
  EXPECT_EQ(show(b.call("delete_chat", R"({"id":"c"})")), ok("null"));
  EXPECT_EQ(show(b.call("delete_flow", R"({"id":"f"})")), ok("null"));
  EXPECT_EQ(show(b.call("get_flow", R"({"id":"f"})")), ok("null"));
}

TEST(ChatCommands, ChecksTextsForeignKeysAndLists) {
  TempHome home;
  Backend b(home);
  auto chat = [](std::string id, std::string flow, std::string msgs) {
    return R"({"id":)" + json_string(id) + R"(,"flowId":)" + json_string(flow) +
           R"(,"messages":)" + json_string(msgs) + "}";
  };
  // Checks run in order (chat id, then flow id, then messages), and the first empty field is the
  // one reported.
  EXPECT_EQ(show(b.call("save_chat", chat("", "", ""))), err("Chat ID cannot be empty"));
  EXPECT_EQ(show(b.call("save_chat", chat("c", "", ""))), err("Flow ID in chat cannot be empty"));
  EXPECT_EQ(show(b.call("save_chat", chat("c", "f", ""))), err("Chat messages cannot be empty"));
  auto bad = b.call("save_chat", chat("c", "f", "["));
  EXPECT_TRUE(bad.body.starts_with("Invalid JSON in chat messages: parse error")) << bad.body;
  // The flow must exist; an unknown flowId fails on the foreign key.
  EXPECT_EQ(show(b.call("save_chat", chat("c", "nope", "[]"))), err("FOREIGN KEY constraint failed"));
  std::string log = error_log(home);
  // The foreign-key failure is logged with a "Failed to save chat: " prefix, while the returned
  // text is bare.
  for (const char* line : {"Chat ID cannot be empty", "Flow ID in chat cannot be empty",
                           "Chat messages cannot be empty",
                           "Failed to save chat: FOREIGN KEY constraint failed"})
    EXPECT_NE(log.find(std::string("] ERROR: ") + line + "\n"), std::string::npos) << line;

  ASSERT_TRUE(b.call("save_flow", flow_args("f1", "a", "{}")).ok);
  ASSERT_TRUE(b.call("save_flow", flow_args("f2", "b", "{}")).ok);
  ASSERT_TRUE(b.call("save_chat", chat("c1", "f1", "[1]")).ok);
  ASSERT_TRUE(b.call("save_chat", chat("c2", "f1", "[2]")).ok);
  ASSERT_TRUE(b.call("save_chat", chat("c3", "f2", "[3]")).ok);
  exec_sql(b.raw(), "UPDATE chats SET created_at = 5, updated_at = 10 WHERE id = 'c1'");
  exec_sql(b.raw(), "UPDATE chats SET created_at = 5, updated_at = 20 WHERE id = 'c2'");
  // Both chats have created_at 5, so the newest-first order here comes from updated_at (20 before
  // 10), and only chats of flow f1 are listed.
  EXPECT_EQ(b.call("list_chats_for_flow", R"({"flowId":"f1"})").body,
            R"([{"id":"c2","flow_id":"f1","messages":"[2]","created_at":5,"updated_at":20},)"
            R"({"id":"c1","flow_id":"f1","messages":"[1]","created_at":5,"updated_at":10}])");
  // An unknown flow gives an empty list, and an unknown chat id gives null, not an error.
  EXPECT_EQ(b.call("list_chats_for_flow", R"({"flowId":"none"})").body, "[]");
  EXPECT_EQ(show(b.call("get_chat", R"({"id":"none"})")), ok("null"));

  // Moving a chat to another flow keeps its creation time.
  ASSERT_TRUE(b.call("save_chat", chat("c1", "f2", "[9]")).ok);
  EXPECT_EQ(untimed(b.call("get_chat", R"({"id":"c1"})").body),
            R"({"id":"c1","flow_id":"f2","messages":"[9]","created_at":T,"updated_at":T})");
  // Moving chat c1 to flow f2 keeps the created_at of 5 set above.
  EXPECT_EQ(scalar(b.raw(), "SELECT created_at FROM chats WHERE id='c1'"), "5");
}

TEST(PromptCommands, StoreUncheckedListNewestFirstAndNeverReuseIds) {
  TempHome home;
  Backend b(home);
  auto prompt = [](std::string name, std::string config) {
    return R"({"name":)" + json_string(name) +
           R"(,"prompt":"p","modelProvider":"ollama","model":"m","modelConfig":)" +
           json_string(config) + "}";
  };
  EXPECT_EQ(b.call("get_all_prompts").body, "[]");
  // Prompts take every field unchecked, empty texts included.
  EXPECT_EQ(show(b.call("save_prompt", R"({"name":"","prompt":"","modelProvider":"","model":"","modelConfig":""})")),
            ok("null"));
  // modelConfig is stored even though it is not JSON.
  ASSERT_EQ(show(b.call("save_prompt", prompt("second", "not json {"))), ok("null"));
  // Giving prompt 1 an old time puts prompt 2 first in the list.
  exec_sql(b.raw(), "UPDATE prompts SET created_at = 1, updated_at = 1 WHERE id = 1");
  auto list = b.call("get_all_prompts").body;
  EXPECT_EQ(untimed(list),
            R"([{"id":2,"name":"second","prompt":"p","model_provider":"ollama","model":"m",)"
            R"("model_config":"not json {","created_at":T,"updated_at":T},)"
            R"({"id":1,"name":"","prompt":"","model_provider":"","model":"","model_config":"",)"
            R"("created_at":T,"updated_at":T}])");
  // Each prompt still has equal created_at and updated_at.
  EXPECT_EQ(scalar(b.raw(), "SELECT COUNT(*) FROM prompts WHERE created_at <> updated_at"), "0");
  EXPECT_EQ(show(b.call("delete_prompt", R"({"id":2})")), ok("null"));
  // Deleting the same id twice answers null both times.
  EXPECT_EQ(show(b.call("delete_prompt", R"({"id":2})")), ok("null"));
  ASSERT_TRUE(b.call("save_prompt", prompt("third", "{}")).ok);
  // The next prompt gets id 3, not the freed id 2.
  EXPECT_EQ(scalar(b.raw(), "SELECT group_concat(id) FROM prompts ORDER BY id"), "1,3");
}

TEST(PromptCommands, DatabaseFailuresAreReturnedWithoutPrefixOrLog) {
  TempHome home;
  Backend b(home);
  exec_sql(b.raw(), "DROP TABLE prompts");
  CaptureStdout();
  // Prompt failures return the bare SQLite message, with no prefix.
  EXPECT_EQ(show(b.call("get_all_prompts")), err("no such table: prompts"));
  EXPECT_EQ(show(b.call("delete_prompt", R"({"id":1})")), err("no such table: prompts"));
  // Prompt failures print no console lines and write nothing to the error log.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(error_log(home), "");
}

}  // namespace
}  // namespace quillory::testing
