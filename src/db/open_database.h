// Opening the one database at start-up.
//
// Schema (created in this order, each only when missing):
//   flows    (id TEXT PK, name, data, created_at, updated_at)
//   chats    (id TEXT PK, flow_id -> flows(id), messages, created_at, updated_at)
//   settings (id TEXT PK, key UNIQUE, value, updated_at)
//   prompts  (id INTEGER PK AUTOINCREMENT, name, prompt, model_provider, model,
//             model_config, created_at, updated_at)
// Texts are NOT NULL TEXT, times NOT NULL INTEGER Unix seconds (UTC).
// An older settings table without `id` is migrated once (see
// migrate_settings_table); its failures are printed and undone, never fatal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <sqlite3.h>

#include "base/result.h"
#include "db/database.h"

namespace quillory {

// Finds the home folder, creates .tarnwell, opens tarnwell.db, migrates and
// creates the tables. Every failure but the migration's ends the process.
std::unique_ptr<Guarded<Database>> open_database();

// The same under a given home folder (tests, the headless driver).
std::unique_ptr<Guarded<Database>> open_database_in(const std::filesystem::path& home);

// Opens a connection with the program's settings: read-write-create, URI
// names, no per-connection mutex, extended result codes, busy timeout 5 s,
// foreign keys on. The handle is returned even on failure (to read the error).
int open_connection(const std::filesystem::path& file, sqlite3** db);

void migrate_settings_table(Database& db);
Result<std::int64_t> copy_settings_rows(sqlite3* db, std::int64_t now);
Status create_tables(Database& db);

}  // namespace quillory
