// The settings commands through the dispatch: lines, protected API keys at
// rest, legacy plain values, and failures logged with the text returned.
#include <regex>

#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace quillory::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string kv(const std::string& key, const std::string& value) {
  return R"({"key":)" + json_string(key) + R"(,"value":)" + json_string(value) + "}";
}
std::string k(const std::string& key) { return R"({"key":)" + json_string(key) + "}"; }

std::string column(Backend& b, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(b.raw(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto p = sqlite3_column_text(st, 0);
      out += std::string(p ? reinterpret_cast<const char*>(p) : "NULL") + "\n";
    }
  }
  sqlite3_finalize(st);
  return out;
}

TEST(SettingCommands, SaveAndReadPrintKeysAndAnswerValues) {
  TempHome home;
  Backend b(home);
  CaptureStdout();
  EXPECT_EQ(show(b.call("get_setting", k("never"))), ok("null"));
  EXPECT_EQ(show(b.call("save_setting", kv("ollama_address", "http://127.0.0.1:11434"))), ok("null"));
  EXPECT_EQ(show(b.call("save_setting", kv("ollama_address", "http://localhost:1"))), ok("null"));
  EXPECT_EQ(show(b.call("get_setting", k("ollama_address"))), ok("\"http://localhost:1\""));
  EXPECT_EQ(show(b.call("save_setting", kv("", ""))), ok("null"));
  EXPECT_EQ(show(b.call("get_setting", k(""))), ok("\"\""));
  EXPECT_EQ(GetCapturedStdout(),
            "get_setting command called for key: never\n"
            "Setting retrieved successfully: never\n"
            "save_setting command called for key: ollama_address\n"
            "Setting saved successfully: ollama_address\n"
            "save_setting command called for key: ollama_address\n"
            "Setting saved successfully: ollama_address\n"
            "get_setting command called for key: ollama_address\n"
            "Setting retrieved successfully: ollama_address\n"
            "save_setting command called for key: \n"
            "Setting saved successfully: \n"
            "get_setting command called for key: \n"
            "Setting retrieved successfully: \n");
  // One row per key, a fresh version-4 id at each save, address in plain text.
  EXPECT_EQ(column(b, "SELECT value FROM settings WHERE key='ollama_address'"), "http://localhost:1\n");
  std::string id = column(b, "SELECT id FROM settings WHERE key='ollama_address'");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n"))) << id;

  CaptureStdout();
  auto all = b.call("get_all_settings");
  EXPECT_EQ(GetCapturedStdout(),
            "get_all_settings command called\nAll settings retrieved successfully, count: 2\n");
  static const std::regex row(R"re(\{"id":"[0-9a-f-]{36}","key":"[^"]*","value":"[^"]*","updated_at":\d+\})re");
  EXPECT_TRUE(std::regex_match(all.body.substr(1, all.body.find("},") ), row)) << all.body;
}

TEST(SettingCommands, EmptyTableListsNothing) {
  TempHome home;
  Backend b(home);
  CaptureStdout();
  EXPECT_EQ(show(b.call("get_all_settings")), ok("[]"));
  EXPECT_EQ(GetCapturedStdout(),
            "get_all_settings command called\nAll settings retrieved successfully, count: 0\n");
}

TEST(SettingCommands, ApiKeysAreNeverAtRestOrInLinesInPlainText) {
  TempHome home;
  const std::string secret = "sk-test-SECRET-0123456789";
  {
    Backend b(home);
    CaptureStdout();
    for (const char* key : {"openai_api_key", "anthropic_api_key", "perplexity_api_key",
                            "gemini_api_key", "mistral_api_key"}) {
      ASSERT_EQ(show(b.call("save_setting", kv(key, secret + key))), ok("null"));
      EXPECT_EQ(show(b.call("get_setting", k(key))), ok(json_string(secret + key)));
    }
    auto all = b.call("get_all_settings");
    std::string out = GetCapturedStdout();
    EXPECT_NE(all.body.find(json_string(secret + "gemini_api_key")), std::string::npos);
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(column(b, "SELECT value FROM settings").find(secret), std::string::npos);
    // The empty key is stored as it is and answered as the empty text.
    ASSERT_TRUE(b.call("save_setting", kv("openai_api_key", "")).ok);
    EXPECT_EQ(show(b.call("get_setting", k("openai_api_key"))), ok("\"\""));
  }
  EXPECT_EQ(read_file(home.db_file()).find(secret), std::string::npos);
  EXPECT_EQ(error_log(home).find(secret), std::string::npos);

  // A later run reads the keys back.
  Backend again(home);
  EXPECT_EQ(show(again.call("get_setting", k("anthropic_api_key"))),
            ok(json_string(secret + "anthropic_api_key")));
}

TEST(SettingCommands, PlainValuesFromBeforeAreAnsweredThenProtectedAtTheNextSave) {
  TempHome home;
  Backend b(home);
  sqlite3_exec(b.raw(),
               "INSERT INTO settings VALUES ('0123456789abcdef0123456789abcdef', 'gemini_api_key', "
               "'AIza-plain', 1)",
               nullptr, nullptr, nullptr);
  EXPECT_EQ(show(b.call("get_setting", k("gemini_api_key"))), ok("\"AIza-plain\""));
  ASSERT_TRUE(b.call("save_setting", kv("gemini_api_key", "AIza-plain")).ok);
  EXPECT_EQ(column(b, "SELECT value FROM settings WHERE key='gemini_api_key'").find("AIza-plain"),
            std::string::npos);
  EXPECT_EQ(show(b.call("get_setting", k("gemini_api_key"))), ok("\"AIza-plain\""));
}

// The plain text of a key saved before protection existed is overwritten
// when the key is saved again, not merely freed: after a checkpoint no piece
// of it is left in the database's files, in either journal mode.
TEST(SettingCommands, AResavedPlainKeyLeavesNoPlainBytesInTheFiles) {
  const std::string plain = "AIza-legacy-PLAIN-key-5f1c2e9b7a04d6";
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    TempHome home;
    Backend b(home);
    const std::string set_mode = std::string("PRAGMA journal_mode = ") + mode;
    ASSERT_EQ(sqlite3_exec(b.raw(), set_mode.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Rows as an earlier version left them; the key's row is not the last
    // one, so freeing it leaves a hole in the page rather than a shorter page.
    ASSERT_EQ(sqlite3_exec(b.raw(),
                           ("INSERT INTO settings VALUES ('0123456789abcdef0123456789abcdef', "
                            "'gemini_api_key', '" + plain + "', 1);"
                            "INSERT INTO settings VALUES ('fedcba9876543210fedcba9876543210', "
                            "'ollama_address', 'http://127.0.0.1:11434', 1)").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(b.call("save_setting", kv("gemini_api_key", plain)).ok);
    ASSERT_EQ(sqlite3_exec(b.raw(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(show(b.call("get_setting", k("gemini_api_key"))), ok(json_string(plain)));

    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      auto file = home.db_file();
      file += suffix;
      if (!std::filesystem::exists(file)) continue;
      SCOPED_TRACE(file.filename().string());
      const std::string bytes = read_file(file);
      // Every run of 8 bytes of the key, so a partly overwritten copy counts too.
      for (std::size_t at = 0; at + 8 <= plain.size(); ++at)
        ASSERT_EQ(bytes.find(plain.substr(at, 8)), std::string::npos) << plain.substr(at, 8);
    }
  }
}

TEST(SettingCommands, UnreadableProtectedValueFailsThatKeyWithoutShowingIt) {
  TempHome home;
  {
    Backend b(home);
    ASSERT_TRUE(b.call("save_setting", kv("openai_api_key", "sk-will-be-lost")).ok);
    ASSERT_TRUE(b.call("save_setting", kv("ollama_address", "http://x")).ok);
  }
  // The database copied to another user: the master key is gone.
  std::filesystem::remove(home.app_dir() / "master.key");
  Backend b(home);
  auto got = b.call("get_setting", k("openai_api_key"));
  ASSERT_FALSE(got.ok);
  EXPECT_TRUE(got.body.starts_with("Error getting setting openai_api_key: ")) << got.body;
  EXPECT_EQ(got.body.find("sk-will-be-lost"), std::string::npos);
  EXPECT_EQ(got.body.find("$qpv1$"), std::string::npos);
  auto all = b.call("get_all_settings");
  EXPECT_FALSE(all.ok);
  EXPECT_TRUE(all.body.starts_with("Error getting all settings: ")) << all.body;
  EXPECT_EQ(show(b.call("get_setting", k("ollama_address"))), ok("\"http://x\""));
  std::string log = error_log(home);
  EXPECT_NE(log.find("] ERROR: " + got.body + "\n"), std::string::npos);
  EXPECT_NE(log.find("] ERROR: " + all.body + "\n"), std::string::npos);
}

TEST(SettingCommands, DatabaseFailuresAreLoggedAndReturnedWithTheSameText) {
  TempHome home;
  Backend b(home);
  sqlite3_exec(b.raw(), "DROP TABLE settings", nullptr, nullptr, nullptr);
  const std::string cases[][3] = {
      {"save_setting", kv("ollama_address", "v"), "Error saving setting ollama_address: no such table: settings"},
      {"get_setting", k("ollama_address"), "Error getting setting ollama_address: no such table: settings"},
      {"get_all_settings", "{}", "Error getting all settings: no such table: settings"},
  };
  CaptureStdout();
  for (auto& c : cases) EXPECT_EQ(show(b.call(c[0], c[1])), err(c[2]));
  // Only the first line of each command: no success line after a failure.
  EXPECT_EQ(GetCapturedStdout(),
            "save_setting command called for key: ollama_address\n"
            "get_setting command called for key: ollama_address\n"
            "get_all_settings command called\n");
  std::string log = error_log(home);
  for (auto& c : cases) EXPECT_NE(log.find("] ERROR: " + c[2] + "\n"), std::string::npos) << c[2];
}

TEST(SettingCommands, ErrorLogFailuresNeverChangeTheAnswer) {
  TempHome home;
  Backend b(home);
  // A plain file where the logs folder belongs: the log cannot be written.
  std::filesystem::create_directories(home.app_dir());
  std::ofstream(home.app_dir() / "logs") << "x";
  EXPECT_EQ(show(b.call("save_flow", R"({"id":"","name":"","data":""})")), err("Flow ID cannot be empty"));
  std::filesystem::remove(home.app_dir() / "logs");
  // The next failure makes the folder again.
  EXPECT_EQ(show(b.call("save_flow", R"({"id":"a","name":"","data":""})")), err("Flow name cannot be empty"));
  EXPECT_NE(error_log(home).find("] ERROR: Flow name cannot be empty\n"), std::string::npos);
}

}  // namespace
}  // namespace quillory::testing
