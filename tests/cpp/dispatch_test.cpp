// The dispatch's own rejections: unknown names and the argument rules.
#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace quillory::testing {
namespace {

// One table row: the command name and raw argument text given to Backend::call, and the answer
// that show() is expected to render from the result.
struct Case {
  const char* cmd;
  const char* args;
  std::string expected;  // ok:... / err:...
};

TEST(Dispatch, RejectsUnknownNamesAndBadArgumentsBeforeTheBodyRuns) {
  TempHome home;
  Backend b(home);
  // The table expects this same error for every argument text without a lowercase "id" key: an
  // empty object, an array, null, and an upper-case "ID".
  const std::string missing_id =
      "err:invalid args `id` for command `get_flow`: command get_flow missing required key id";
  // Name lookup is exact, and the name is echoed verbatim, which gives the double space for
  // "get_flow ". Extra keys are ignored. i64 ids take the full range down to -2^63 but reject
  // 2^63. Unparseable text is answered ok by get_all_flows_metadata but is an error for get_flow.
  const Case cases[] = {
      {"Get_flow", "{}", err("Command Get_flow not found")},
      {"get_flow ", "{}", err("Command get_flow  not found")},
      {"", "{}", err("Command  not found")},
      {"get_flow", "{}", missing_id},
      {"get_flow", "[]", missing_id},
      {"get_flow", "null", missing_id},
      {"get_flow", R"({"ID":"a"})", missing_id},
      {"get_flow", R"({"id":null})",
       err("invalid args `id` for command `get_flow`: invalid type: null, expected a string")},
      {"get_flow", R"({"id":7})",
       err("invalid args `id` for command `get_flow`: invalid type: integer `7`, expected a string")},
      {"get_flow", R"({"id":{"a":1}})",
       err("invalid args `id` for command `get_flow`: invalid type: a map, expected a string")},
      {"get_flow", R"({"id":"nope","extra":[1,2]})", ok("null")},
      {"delete_prompt", R"({"id":"5"})",
       err("invalid args `id` for command `delete_prompt`: invalid type: string \"5\", expected i64")},
      {"delete_prompt", R"({"id":1.5})",
       err("invalid args `id` for command `delete_prompt`: invalid type: floating point `1.5`, "
           "expected i64")},
      {"delete_prompt", R"({"id":9223372036854775808})",
       err("invalid args `id` for command `delete_prompt`: invalid value: integer "
           "`9223372036854775808`, expected i64")},
      {"delete_prompt", R"({"id":true})",
       err("invalid args `id` for command `delete_prompt`: invalid type: boolean `true`, expected i64")},
      {"delete_prompt", R"({"id":-9223372036854775808})", ok("null")},
      {"delete_prompt", R"({"id":5})", ok("null")},
      // Table order decides: id is read before name.
      {"save_flow", R"({"id":1})",
       err("invalid args `id` for command `save_flow`: invalid type: integer `1`, expected a string")},
      {"save_flow", R"({"id":"a","data":"{}"})",
       err("invalid args `name` for command `save_flow`: command save_flow missing required key name")},
      {"save_chat", R"({"id":"c","flow_id":"f","messages":"[]"})",
       err("invalid args `flowId` for command `save_chat`: command save_chat missing required key "
           "flowId")},
      {"save_prompt", R"({"name":"","prompt":"","model_provider":"","model":"","modelConfig":""})",
       err("invalid args `modelProvider` for command `save_prompt`: command save_prompt missing "
           "required key modelProvider")},
      {"get_all_flows_metadata", "not json at all", ok("[]")},
      {"get_flow", R"({"id":"a")",
       err("invalid args for command `get_flow`: The JSON document has an improper structure: "
           "missing or superfluous commas, braces, missing keys, etc.")},
  };
  // Every row shares one EXPECT line, so the trace labels a failure with that row's command and
  // arguments.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    EXPECT_EQ(show(b.call(c.cmd, c.args)), c.expected);
  }
}

// Starts 150 calls before reading any answer: 50 saves spread over five flow ids (f0 to f4), 50
// metadata reads and 50 unknown names, all running at once.
TEST(Dispatch, ConcurrentCallsEachAnswerOnce) {
  TempHome home;
  Backend b(home);
  std::vector<std::future<shell::Answer>> calls;
  for (int i = 0; i < 50; ++i) {
    calls.push_back(b.start("save_flow", R"({"id":"f)" + std::to_string(i % 5) +
                                             R"(","name":"n","data":"{}"})"));
    calls.push_back(b.start("get_all_flows_metadata", "{}"));
    calls.push_back(b.start("nope", "{}"));
  }
  // All saves and reads must succeed (100), and every unknown-name call must fail with its own
  // message (50); a lost, doubled or swapped answer changes one of the two counts.
  int ok_count = 0, not_found = 0;
  for (auto& f : calls) {
    auto a = f.get();
    if (a.ok) ++ok_count;
    if (!a.ok && a.body == "Command nope not found") ++not_found;
  }
  EXPECT_EQ(ok_count, 100);
  EXPECT_EQ(not_found, 50);
}

}  // namespace
}  // namespace quillory::testing
