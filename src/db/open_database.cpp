/*
 * Opens the application's single SQLite file at start-up. It resolves the folder, opens the
 * connection with fixed options, migrates an old settings table, then creates any missing tables.
 * The migration runs in its own transaction and undoes itself on failure. All of it uses only the
 * inner connection lock, because nothing else can reach the Database yet.
 */
#include "db/open_database.h"

#include <system_error>

#include "base/console.h"
#include "base/paths.h"
#include "db/sqlite.h"

namespace quillory {
namespace {

// With foreign keys on, a chat insert fails unless its flow_id already exists in flows.
constexpr std::string_view kCreateTables[] = {
    R"(CREATE TABLE IF NOT EXISTS flows (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    data TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS chats (
    id TEXT PRIMARY KEY,
    flow_id TEXT NOT NULL,
    messages TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    FOREIGN KEY(flow_id) REFERENCES flows(id)
))",
    R"(CREATE TABLE IF NOT EXISTS settings (
    id TEXT PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS prompts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    prompt TEXT NOT NULL,
    model_provider TEXT NOT NULL,
    model TEXT NOT NULL,
    model_config TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
))",
};

// Unlike the settings entry in kCreateTables, this has no IF NOT EXISTS, so it fails if a settings
// table still exists after the rename.
constexpr std::string_view kCreateNewSettings = R"(CREATE TABLE settings (
    id TEXT PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
))";

// Each old row gets a fresh 32-character lowercase hex id from 16 random bytes, and its updated_at
// is set to the bound time.
constexpr std::string_view kCopySettingsRows =
    "INSERT INTO settings (id, key, value, updated_at)\n"
    "             SELECT LOWER(HEX(RANDOMBLOB(16))), key, value, ? FROM settings_old";

// The single integer of a COUNT(*) query.
Result<std::int64_t> count(sqlite3* db, std::string_view sql) {
  Statement st(db, sql);
  // A failed prepare or a missing row both report the connection's last error.
  if (!st.ok() || st.step() != SQLITE_ROW) return db_error(db);
  return st.integer(0);
}

// Run in this order: drop the half-built table, rename the old one back, then roll back; results
// are ignored because this is already the failure path.
void undo_migration(sqlite3* db) {
  (void)exec(db, "DROP TABLE IF EXISTS settings");
  (void)exec(db, "ALTER TABLE settings_old RENAME TO settings");
  (void)exec(db, "ROLLBACK");
}

}  // namespace

int open_connection(const std::filesystem::path& file, sqlite3** db) {
  int rc = sqlite3_open_v2(file.c_str(), db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return rc;
  // Errors then carry SQLite's extended codes rather than only the primary ones.
  sqlite3_extended_result_codes(*db, 1);
  // Waits up to 5000 ms on a locked file before a statement returns SQLITE_BUSY.
  if ((rc = sqlite3_busy_timeout(*db, 5000)) != SQLITE_OK) return rc;
  // Freed content is overwritten, whatever the library's default: a value
  // saved again in its protected form leaves no plain copy in free space.
  if ((rc = sqlite3_exec(*db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr)) != SQLITE_OK)
    return rc;
  // sqlite3_db_config writes the resulting foreign-key state into on; only the return code is
  // passed back.
  int on = 0;
  return sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &on);
}

Result<std::int64_t> copy_settings_rows(sqlite3* db, std::int64_t now) {
  Statement st(db, kCopySettingsRows);
  st.bind(1, now);
  if (Status s = run(db, st); !s.ok()) return Error{s.error()};
  // Rows inserted by the copy; e.g. an old table with 3 rows gives 3.
  return static_cast<std::int64_t>(sqlite3_changes64(db));
}

void migrate_settings_table(Database& database) {
  auto conn = database.conn.lock();
  sqlite3* db = conn->get();

  // No settings table at all means a new file: create_tables will make the current schema.
  auto exists = count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='settings'");
  if (!exists.ok()) return console::err("Error checking if settings table exists: " + exists.error());
  if (*exists == 0) return console::out("Settings table doesn't exist yet, no migration needed");

  auto has_id = count(db, "SELECT COUNT(*) FROM pragma_table_info('settings') WHERE name='id'");
  if (!has_id.ok())
    return console::err("Error checking for id column in settings table: " + has_id.error());
  // An id column marks the table as already migrated, so the migration runs at most once per file.
  if (*has_id != 0) return console::out("Settings table already has id column, no migration needed");

  console::out("Migrating settings table to new schema...");
  if (Status s = exec(db, "BEGIN TRANSACTION"); !s.ok())
    return console::err("Failed to begin transaction for settings migration: " + s.error());
  // Only the rename has happened at this point, so ROLLBACK alone restores the old table.
  if (Status s = exec(db, "ALTER TABLE settings RENAME TO settings_old"); !s.ok()) {
    console::err("Failed to rename settings table: " + s.error());
    (void)exec(db, "ROLLBACK");
    return;
  }
  if (Status s = exec(db, kCreateNewSettings); !s.ok()) {
    console::err("Failed to create new settings table: " + s.error());
    return undo_migration(db);
  }
  if (auto copied = copy_settings_rows(db, unix_now()); !copied.ok()) {
    console::err("Failed to migrate data to new settings table: " + copied.error());
    return undo_migration(db);
  }
  // A failed drop is printed, but the commit is still attempted.
  if (Status s = exec(db, "DROP TABLE settings_old"); !s.ok())
    console::err("Failed to drop old settings table: " + s.error());
  if (Status s = exec(db, "COMMIT"); s.ok()) {
    console::out("Settings table migration completed successfully.");
  } else {
    console::err("Failed to commit settings migration transaction: " + s.error());
    (void)exec(db, "ROLLBACK");
  }
}

Status create_tables(Database& database) {
  for (std::string_view sql : kCreateTables) {
    // The lock is taken per statement, so it is released between tables; the first failure stops
    // and is returned.
    auto conn = database.conn.lock();
    if (Status s = exec(conn->get(), sql); !s.ok()) return s;
  }
  return ok_status();
}

std::unique_ptr<Guarded<Database>> open_database_in(const std::filesystem::path& home) {
  std::filesystem::path dir = app_dir_in(home);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The second !ec makes sure is_directory itself succeeded before its false is read as "not a
  // directory".
  if (!ec && !std::filesystem::is_directory(dir, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) console::fatal("Failed to create app directory: " + ec.message());

  sqlite3* raw = nullptr;
  int rc = open_connection(dir / "tarnwell.db", &raw);
  if (rc != SQLITE_OK) {
    // With a handle the connection's own message is used; without one, only the code's generic
    // text is available.
    std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    console::fatal("Failed to initialize database: " + why);
  }
  auto db = std::make_unique<Guarded<Database>>(raw);
  // Start-up runs before any command, so only the inner lock is taken.
  Database& database = db->unguarded();
  // Migration failures only print; a failure creating tables ends the process.
  migrate_settings_table(database);
  if (Status s = create_tables(database); !s.ok())
    console::fatal("Failed to initialize database: " + s.error());
  return db;
}

std::unique_ptr<Guarded<Database>> open_database() {
  auto home = home_dir();
  // Without a home folder no path can be built, so start-up ends here.
  if (!home) console::fatal("Failed to get home directory");
  return open_database_in(*home);
}

}  // namespace quillory
