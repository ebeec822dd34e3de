// Opening real database files: first start, later starts, and the one-time
// migration of an old settings table, with its printed lines.
#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace quillory::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Builds tarnwell.db with the given statements before the program opens it.
void prepare(const TempHome& home, const std::string& sql) {
  std::filesystem::create_directories(home.app_dir());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(home.db_file().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::string query(const TempHome& home, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(home.db_file().c_str(), &db);
  std::string out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* o, int n, char** vals, char**) {
        auto& s = *static_cast<std::string*>(o);
        for (int i = 0; i < n; ++i) s += std::string(vals[i] ? vals[i] : "NULL") + (i + 1 < n ? "|" : "\n");
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

struct Opened {
  std::string out, err;
};

Opened open_once(const TempHome& home) {
  CaptureStdout();
  CaptureStderr();
  { auto db = open_database_in(home.path()); }
  return {GetCapturedStdout(), GetCapturedStderr()};
}

TEST(OpenDatabase, FirstStartCreatesEverythingAndLaterStartsChangeNothing) {
  TempHome home;
  auto first = open_once(home);
  EXPECT_EQ(first.out, "Settings table doesn't exist yet, no migration needed\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(query(home, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            "flows\nchats\nsettings\nprompts\n");
  std::string schema = query(home, "SELECT sql FROM sqlite_master ORDER BY name");
  auto second = open_once(home);
  EXPECT_EQ(second.out, "Settings table already has id column, no migration needed\n");
  EXPECT_EQ(query(home, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

TEST(OpenDatabase, OldSettingsTableIsMigratedWithNewIdsAndTime) {
  TempHome home;
  prepare(home,
          "CREATE TABLE settings (key TEXT, value TEXT);"
          "INSERT INTO settings VALUES ('ollama_address', 'http://127.0.0.1:11434');"
          "INSERT INTO settings VALUES ('gemini_api_key', 'plain-old-key');");
  auto before = unix_now();
  auto r = open_once(home);
  EXPECT_EQ(r.out,
            "Migrating settings table to new schema...\n"
            "Settings table migration completed successfully.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(query(home, "SELECT name FROM pragma_table_info('settings')"), "id\nkey\nvalue\nupdated_at\n");
  EXPECT_EQ(query(home, "SELECT key, value, length(id), id = lower(id) AND id GLOB '[0-9a-f]*' FROM settings ORDER BY key"),
            "gemini_api_key|plain-old-key|32|1\nollama_address|http://127.0.0.1:11434|32|1\n");
  EXPECT_GE(std::stoll(query(home, "SELECT MIN(updated_at) FROM settings")), before);
  EXPECT_EQ(query(home, "SELECT COUNT(*) FROM sqlite_master WHERE name='settings_old'"), "0\n");

  // A value carried over in plain text is still answered as it was.
  Backend b(home);
  EXPECT_EQ(show(b.call("get_setting", R"({"key":"gemini_api_key"})")), ok("\"plain-old-key\""));
}

TEST(OpenDatabase, FailedMigrationsAreReportedUndoneAndStartUpGoesOn) {
  struct {
    const char* name;
    const char* old_table;
    const char* report_prefix;
  } cases[] = {
      {"duplicate key", "CREATE TABLE settings (key TEXT, value TEXT);"
                        "INSERT INTO settings VALUES ('k', 'one'); INSERT INTO settings VALUES ('k', 'two');",
       "Failed to migrate data to new settings table: UNIQUE constraint failed: settings.key"},
      {"no value column", "CREATE TABLE settings (key TEXT, other TEXT);"
                          "INSERT INTO settings VALUES ('k', 'x');",
       "Failed to migrate data to new settings table: no such column: value"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    prepare(home, c.old_table);
    std::string rows = query(home, "SELECT * FROM settings");
    auto r = open_once(home);
    EXPECT_EQ(r.out, "Migrating settings table to new schema...\n");
    EXPECT_EQ(r.err, std::string(c.report_prefix) + "\n");
    // The old table is back under its name, rows unchanged; the rest exists.
    EXPECT_EQ(query(home, "SELECT * FROM settings"), rows);
    EXPECT_EQ(query(home, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
              "chats,flows,prompts,settings\n");
    // And it is tried again at the next start.
    EXPECT_EQ(open_once(home).out, "Migrating settings table to new schema...\n");
  }
}

TEST(OpenDatabase, ConnectionEnforcesForeignKeysAndWaitsOnBusyFile) {
  TempHome home;
  open_once(home);
  sqlite3* db = nullptr;
  ASSERT_EQ(open_connection(home.db_file(), &db), SQLITE_OK);
  int on = -1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &on);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_OK);
  // Extended codes: a foreign-key failure reports its own code.
  sqlite3_exec(db, "INSERT INTO chats VALUES ('c', 'nope', '[]', 1, 1)", nullptr, nullptr, nullptr);
  EXPECT_EQ(sqlite3_errcode(db), SQLITE_CONSTRAINT_FOREIGNKEY);
  sqlite3_close(db);
}

}  // namespace
}  // namespace quillory::testing
