// The account list of an accounts folder ("accounts.toml") and the lock that keeps a
// second process out of the folder ("accounts.lock").
//
// Everything here is plain blocking code (file work, and up to 3.1 s of sleeping while the
// lock is retried); asynchronous callers run it on the blocking pool.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin {

// A UUID's 16 bytes, in the order of its text form.
using Uuid = std::array<uint8_t, 16>;

// A fresh random UUID (version 4, RFC 4122 variant) from the operating system's source.
Result<Uuid> new_random_uuid();
// The 36-character lower-case hyphenated form.
std::string uuid_text(const Uuid& uuid);
// Reads 32 hex digits, the hyphenated form, "{hyphenated}" or "urn:uuid:hyphenated";
// digits in either case.
std::optional<Uuid> parse_uuid(std::string_view text);

// One entry of the account list.
struct AccountConfig {
  uint32_t id = 0;
  // The account's folder: a single folder name inside the accounts folder.
  std::filesystem::path dir;
  Uuid uuid{};

  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

// What "accounts.toml" stores.
struct AccountsData {
  uint32_t selected_account = 0;  // 0: none
  uint32_t next_id = 1;
  std::vector<AccountConfig> accounts;  // in creation order
  // Display order chosen by the user: may repeat ids or name ids that have no entry.
  std::vector<uint32_t> accounts_order;

  friend bool operator==(const AccountsData&, const AccountsData&) = default;
};

// Parses the text of "accounts.toml" (already known to be UTF-8). Absolute `dir`s written
// by older versions are reduced to their last component; `changed` tells whether that
// happened. A `dir` that is not a single plain folder name is refused, since the account
// manager deletes that folder recursively when the account is removed.
Result<AccountsData> parse_accounts_toml(std::string_view text, bool* changed = nullptr);
// The TOML text of the list: `selected_account`, `next_id`, `accounts_order`, then one
// [[accounts]] table per entry with `id`, `dir`, `uuid` (an empty list as "accounts = []").
std::string accounts_toml(const AccountsData& data);

// Whether `dir` may name an account folder: not "", "." or "..", not absolute, and free of
// separators ("/", "\") and NUL.
bool is_plain_folder_name(const std::filesystem::path& dir);

// The exclusive lock on "accounts.lock" of an accounts folder: an advisory lock on the
// open file (flock), which conflicts with any other open handle of the file, in this
// process or another. Released when the object is destroyed or `release` is called.
class AccountsLock {
 public:
  // How the retry schedule waits; tests replace it.
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // The text of every failure to take the lock.
  static constexpr std::string_view kAlreadyRunning =
      "Avelin is already running. To use Avelin, you must first close the existing Avelin "
      "process, or restart your device. (accounts.lock file is already locked)";

  // Opens (creating, 0600) and truncates "accounts.lock" in `dir`, then tries the lock up
  // to 6 times, sleeping 100, 200, 400, 800 and 1,600 ms between the tries. A failure to
  // open the file gives the system's error; a failure to lock gives kAlreadyRunning.
  static Result<AccountsLock> acquire(const std::filesystem::path& dir, const Sleep& sleep = {});

  AccountsLock(AccountsLock&& other) noexcept;
  AccountsLock& operator=(AccountsLock&& other) noexcept;
  AccountsLock(const AccountsLock&) = delete;
  AccountsLock& operator=(const AccountsLock&) = delete;
  ~AccountsLock();

  bool is_held() const { return fd_ >= 0; }
  // Closes the file, which frees the lock; afterwards `is_held` is false for good.
  void release();

 private:
  explicit AccountsLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The account list in memory, with the lock of its folder when it was opened writable.
// Every change is written to the file at once. Not internally synchronised.
class AccountsConfig {
 public:
  // A new, empty list for `file` (not written yet); takes the lock when `writable`.
  static Result<AccountsConfig> create(const std::filesystem::path& file, bool writable,
                                       const AccountsLock::Sleep& sleep = {});
  // The list read from `file`; takes the lock first when `writable`. When older absolute
  // folder paths were shortened and the list is writable, the file is rewritten at once.
  static Result<AccountsConfig> from_file(const std::filesystem::path& file, bool writable,
                                          const AccountsLock::Sleep& sleep = {});

  // Replaces the file atomically: a temporary file beside it ("accounts.toml.tmp", 0600),
  // synced to disk, renamed over the old one, then the folder synced.
  Result<void> write();

  // Adds an entry with the next id and a fresh UUID as folder name, selects it, writes both
  // at once and returns a copy.
  Result<AccountConfig> new_account();
  Result<void> select_account(uint32_t id);
  // Removes the entry and the id from the order; a selection of it moves to the first
  // remaining entry (or 0). An id without an entry is not an error.
  Result<void> remove_account(uint32_t id);

  std::optional<AccountConfig> get_account(uint32_t id) const;
  std::optional<uint32_t> get_selected_account() const;

  const AccountsData& data() const { return data_; }
  const std::vector<AccountConfig>& accounts() const { return data_.accounts; }
  const std::vector<uint32_t>& accounts_order() const { return data_.accounts_order; }
  // Changes the order in memory only; call `write` to store it.
  void set_accounts_order(std::vector<uint32_t> order) { data_.accounts_order = std::move(order); }
  const std::filesystem::path& file() const { return file_; }
  // Whether the list holds the folder's lock (opened writable and not released).
  bool holds_lock() const { return lock_ && lock_->is_held(); }
  // Ends the lock early; the list stays readable, every later write fails.
  void release_lock() {
    if (lock_) lock_->release();
  }

 private:
  AccountsConfig(std::filesystem::path file, std::optional<AccountsLock> lock)
      : file_(std::move(file)), lock_(std::move(lock)) {}

  std::filesystem::path file_;
  AccountsData data_;
  std::optional<AccountsLock> lock_;
};

// The accounts folder's entry's database: dir / entry.dir / "av.db".
std::filesystem::path account_db_path(const std::filesystem::path& accounts_dir,
                                      const AccountConfig& entry);

// Creates `dir` and its missing parents; a folder created here is private (0700).
Result<void> create_accounts_dir(const std::filesystem::path& dir);

}  // namespace avelin
