// The keys of encrypted account databases and the conversion of a plain database. The
// account manager asks a key store for an account's key; the desktop program supplies one
// over its secret store, so that the key never lies on disk beside the database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace avelin {

class DatabaseKeyStore {
 public:
  virtual ~DatabaseKeyStore() = default;

  struct Item {
    std::string key;
    std::string label;
  };
  // False when no store answers now: the databases then stay as they are, plain ones plain.
  virtual bool available() = 0;
  // The item of the account (by its UUID text), none when the store holds none.
  virtual Result<std::optional<Item>> lookup(const std::string& account) = 0;
  // Stores the account's item, replacing one it had.
  virtual Result<void> store(const std::string& account, const std::string& label,
                             const std::string& key) = 0;
  virtual Result<void> remove(const std::string& account) = 0;
};

// A fresh random key in SQLCipher's raw form (x'64 hex digits'), which skips its key
// derivation: the key is random already.
Result<std::string> new_database_key();

// The file a conversion writes before it replaces the database: `db` with ".encrypting".
std::filesystem::path encrypting_path(const std::filesystem::path& db);

// Replaces the plain database `db` by an encrypted copy under `key`: everything (the
// write-ahead log's pages too) is exported into a new file beside it, which is synced and
// renamed over the original, so that a crash leaves either the plain database or the
// encrypted one. Nothing may have the database open.
Result<void> encrypt_database_in_place(const std::filesystem::path& db, const std::string& key);

// Whether the file starts with SQLite's header in the clear (an encrypted one starts with
// random bytes).
bool database_file_is_plain(const std::filesystem::path& db);

// fsync(2) of a file or folder.
Result<void> sync_to_disk(const std::filesystem::path& p, bool dir);

}  // namespace avelin
