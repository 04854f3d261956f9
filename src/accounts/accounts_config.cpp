/*
 * Reads, checks and writes the TOML list of accounts and guards its folder with a file lock.
 * from_file() takes the lock when writable, reads the file and has parse_accounts_toml() turn it
 * into AccountsData, while create() alone neither reads nor writes the list. new_account(),
 * select_account() and remove_account() edit data_ in memory and then go through write(), which
 * needs the lock, serialises with accounts_toml() and replaces the file through a synced temporary
 * one. What accounts_toml() writes must stay readable by parse_accounts_toml(), so a new key
 * belongs in both.
 */
#include "accounts/accounts_config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/text.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int err) {
  return std::system_category().message(err);
}

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  // Closes now; gives the close error (0 when none).
  int close() {
    // A second call reports 0, so the destructor does nothing after an explicit close().
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    // Cleared even when the close fails: Linux has released the number by then, and closing it
    // again could hit a descriptor opened since.
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string fmt_missing(std::string_view where, std::string_view key) {
  return std::string(where) + "missing key `" + std::string(key) + "`";
}

std::string fmt_toml_error(const toml::parse_error& e) {
  return std::string(e.description()) + " at line " + text::uint_text(e.source().begin.line) +
         ", column " + text::uint_text(e.source().begin.column);
}

// Gives nothing for an absent node, a non-integer or a value out of range. TOML integers are
// signed 64-bit, so without the range check 4294967296 would be cut to 0.
std::optional<uint32_t> as_u32(const toml::node* node) {
  if (!node || !node->is_integer()) return std::nullopt;
  int64_t v = node->as_integer()->get();
  if (v < 0 || v > int64_t{std::numeric_limits<uint32_t>::max()}) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Tells an absent key from an unusable value; `where` goes in front of either message, as in
// "account entry 2: ".
Result<uint32_t> required_u32(const toml::table& table, std::string_view key,
                              std::string_view where) {
  const toml::node* node = table.get(key);
  if (!node) return fail(fmt_missing(where, key));
  auto v = as_u32(node);
  if (!v)
    return fail(std::string(where) + "`" + std::string(key) +
                "` must be an integer from 0 to 4294967295");
  return *v;
}

}  // namespace

Result<Uuid> new_random_uuid() {
  Uuid u{};
  size_t got = 0;
  while (got < u.size()) {
    ssize_t n = ::getrandom(u.data() + got, u.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot get random bytes: " + os_error_text(errno));
    }
    // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those already
    // filled.
    got += static_cast<size_t>(n);
  }
  // The two masks fix six bits and leave 122 random: a byte 0xff becomes 0x4f here and 0xbf in the
  // next line.
  u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x40);  // version 4
  u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return u;
}

std::string uuid_text(const Uuid& uuid) {
  std::string out =
      text::hex_lower(std::string_view(reinterpret_cast<const char*>(uuid.data()), uuid.size()));
  // Works from the back, so that an insertion does not shift the places still to come; the hyphens
  // end up at 8, 13, 18 and 23, where parse_uuid() expects them.
  for (size_t at : {20, 16, 12, 8})
    out.insert(at, 1, '-');
  return out;
}

// Accepts 32 bare digits, the hyphenated 36 characters, and the latter in braces or behind
// "urn:uuid:". Digits may be of either case.
std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
    if (text.size() != 36) return std::nullopt;
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() != 36 && text.size() != 32) {
    return std::nullopt;
  }
  // Both lengths leave exactly 32 digits, 36 less four hyphens or 32 as they are, so digit / 2
  // below stays within the 16 bytes.
  bool hyphenated = text.size() == 36;
  Uuid u{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    // The first digit of a pair fills the high half: "a7" gives 0xa0, then 0xa7. This relies on
    // the bytes starting at zero.
    u[digit / 2] = static_cast<uint8_t>(u[digit / 2] | (digit % 2 == 0 ? d << 4 : d));
    ++digit;
  }
  return u;
}

bool is_plain_folder_name(const fs::path& dir) {
  const std::string& s = dir.native();
  if (s.empty() || s == "." || s == "..") return false;
  // The explicit length 3 keeps the NUL in the set; a plain C string would end before it.
  return s.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

Result<AccountsData> parse_accounts_toml(std::string_view text, bool* changed) {
  if (changed) *changed = false;
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(fmt_toml_error(e));
  }
  AccountsData data;
  AV_TRY(data.selected_account, required_u32(doc, "selected_account", ""));
  AV_TRY(data.next_id, required_u32(doc, "next_id", ""));

  const toml::node* accounts = doc.get("accounts");
  if (!accounts) return fail(fmt_missing("", "accounts"));
  const toml::array* list = accounts->as_array();
  if (!list) return fail("`accounts` must be an array of tables");
  // Messages count entries from 1, so index 0 is reported as "account entry 1".
  for (size_t i = 0; i < list->size(); ++i) {
    const toml::table* entry = list->get(i)->as_table();
    std::string where = "account entry " + text::uint_text(i + 1) + ": ";
    if (!entry) return fail(where + "not a table");
    AccountConfig acc;
    AV_TRY(acc.id, required_u32(*entry, "id", where));
    const toml::node* dir = entry->get("dir");
    if (!dir) return fail(fmt_missing(where, "dir"));
    if (!dir->is_string()) return fail(where + "`dir` must be a string");
    const toml::node* uuid = entry->get("uuid");
    if (!uuid) return fail(fmt_missing(where, "uuid"));
    if (!uuid->is_string()) return fail(where + "`uuid` must be a string");
    auto parsed = parse_uuid(uuid->as_string()->get());
    if (!parsed) return fail(where + "invalid UUID " + text::quoted(uuid->as_string()->get()));
    acc.uuid = *parsed;

    const std::string& raw_dir = dir->as_string()->get();
    fs::path path(raw_dir);
    // Older versions stored the folder's absolute path; only its name counts, so that a
    // moved accounts folder still finds its accounts.
    if (path.is_absolute() && path.has_parent_path()) {
      // "/old/accounts/abc" has the parent "/old/accounts" and is reduced to "abc".
      fs::path parent = path.parent_path();
      fs::path rest = path.lexically_relative(parent);
      if (!rest.empty()) {
        path = rest;
        // Makes from_file() write the shortened names back when it opened the list writable.
        if (changed) *changed = true;
      }
    }
    // account_db_path() joins this name to the accounts folder, so "..", "a/b" or an empty name
    // must not get through. The check follows the shortening above, which old absolute entries
    // need in order to pass.
    if (!is_plain_folder_name(path))
      return fail(where + "`dir` must name a folder directly inside the accounts folder, not " +
                  text::quoted(raw_dir));
    acc.dir = std::move(path);
    data.accounts.push_back(std::move(acc));
  }

  // Optional, unlike the keys above: a list without it loads with an empty order. The ids are not
  // compared with the listed accounts here.
  if (const toml::node* order = doc.get("accounts_order")) {
    const toml::array* ids = order->as_array();
    if (!ids) return fail("`accounts_order` must be an array of integers");
    for (const toml::node& id : *ids) {
      auto v = as_u32(&id);
      if (!v) return fail("`accounts_order` must hold integers from 0 to 4294967295");
      data.accounts_order.push_back(*v);
    }
  }
  return data;
}

namespace {

// One "key = value" line through the TOML writer, so that quoting follows TOML.
template <class V>
void put_line(std::ostringstream& out, std::string_view key, V&& value) {
  toml::table one;
  one.insert(key, std::forward<V>(value));
  out << toml::toml_formatter(one, toml::format_flags::allow_unicode_strings) << '\n';
}

}  // namespace

std::string accounts_toml(const AccountsData& data) {
  std::ostringstream out;
  put_line(out, "selected_account", int64_t{data.selected_account});
  put_line(out, "next_id", int64_t{data.next_id});
  // The parser insists on the key, and without accounts no [[accounts]] header would supply it.
  // With accounts it must stay out, since TOML forbids defining the key twice.
  if (data.accounts.empty()) put_line(out, "accounts", toml::array{});
  toml::array order;
  for (uint32_t id : data.accounts_order)
    order.push_back(int64_t{id});
  // Has to precede the first [[accounts]] header; after one, the key would belong to that
  // account's table.
  put_line(out, "accounts_order", std::move(order));
  for (const AccountConfig& acc : data.accounts) {
    out << "\n[[accounts]]\n";
    put_line(out, "id", int64_t{acc.id});
    put_line(out, "dir", acc.dir.string());
    put_line(out, "uuid", uuid_text(acc.uuid));
  }
  return std::move(out).str();
}

// ---- lock ----------------------------------------------------------------------------

Result<AccountsLock> AccountsLock::acquire(const fs::path& dir, const Sleep& sleep) {
  // The lock has a file of its own because write() replaces the list by rename, and a lock on the
  // list would stay with the replaced file.
  fs::path file = dir / "accounts.lock";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  // Owns the descriptor from here on, so giving up below closes it.
  AccountsLock lock(fd);

  // flock belongs to the open file description, so a second open of the file in this
  // process conflicts just like another process does.
  auto delay = std::chrono::milliseconds(100);
  // While someone else holds the lock the waits are 100, 200, 400, 800 and 1600 ms, 3.1 s in all,
  // and the sixth failed try ends the loop.
  for (int attempt = 1;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    // Taken before the sleep, which may change errno.
    bool violation = errno == EWOULDBLOCK;
    // Other failures (interrupted, no lock resources) wait without growing the delay but
    // count towards the same six tries.
    if (delay > std::chrono::milliseconds(1600) || attempt >= 6) break;
    if (sleep)
      sleep(delay);
    else
      std::this_thread::sleep_for(delay);
    if (violation) delay *= 2;
  }
  return fail(std::string(kAlreadyRunning));
}

// The source is left with -1, so just one object closes the descriptor and thereby ends the lock.
AccountsLock::AccountsLock(AccountsLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AccountsLock& AccountsLock::operator=(AccountsLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far; overwriting fd_ without this would leak it and keep that
    // folder locked.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AccountsLock::~AccountsLock() {
  release();
}

void AccountsLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// ---- list ----------------------------------------------------------------------------

Result<AccountsConfig> AccountsConfig::create(const fs::path& file, bool writable,
                                              const AccountsLock::Sleep& sleep) {
  // The lock file goes into the list's folder, so a bare file name is refused, even for read-only
  // use.
  if (!file.has_parent_path()) return fail("Cannot get config file directory");
  std::optional<AccountsLock> lock;
  // A read-only config carries no lock, which is how write() recognises it.
  if (writable) {
    AV_TRY(auto l, AccountsLock::acquire(file.parent_path(), sleep));
    lock.emplace(std::move(l));
  }
  return AccountsConfig(file, std::move(lock));
}

Result<AccountsConfig> AccountsConfig::from_file(const fs::path& file, bool writable,
                                                 const AccountsLock::Sleep& sleep) {
  // Locks before reading, so that no other writable opener can change the list between this read
  // and a later write().
  AV_TRY(auto config, create(file, writable, sleep));

  std::string bytes;
  {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(Error(os_error_text(errno)).context("Failed to read file"));
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Error(os_error_text(errno)).context("Failed to read file"));
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
  }
  if (!text::is_valid_utf8(bytes)) return fail("accounts list is not valid UTF-8");

  bool changed = false;
  AV_TRY_CTX(config.data_, parse_accounts_toml(bytes, &changed), "Failed to parse config");
  // Opened read-only, the shortened folder names are kept in memory alone.
  if (changed && writable) AV_CHECK(config.write());
  return config;
}

Result<void> AccountsConfig::write() {
  if (!lock_) return fail("Config is read-only");
  if (!lock_->is_held())
    return fail("The accounts folder's lock is no longer held; the list is not written");

  fs::path tmp = file_;
  // "x.toml" becomes "x.toml.tmp" in the same folder, hence on the same file system, where rename
  // can replace the list in one step.
  tmp.replace_extension("toml.tmp");
  std::string bytes = accounts_toml(data_);

  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    return fail(Error(os_error_text(errno)).context("failed to create a tmp config"));
  // A temporary file left by an older run may have other permissions.
  ::fchmod(fd.get(), 0600);
  size_t done = 0;
  // A write may take only part of the bytes; the next round continues after them.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(os_error_text(errno)).context("failed to write a tmp config"));
    }
    done += static_cast<size_t>(n);
  }
  // Must come before the rename, or a crash could leave the new name on a file whose contents
  // never reached the disk.
  if (::fsync(fd.get()) != 0)
    return fail(Error(os_error_text(errno)).context("failed to sync a tmp config"));
  // Closed by hand because the destructor would drop the error.
  if (int err = fd.close(); err != 0)
    return fail(Error(os_error_text(err)).context("failed to write a tmp config"));
  // Up to here a failure leaves the old list untouched; readers see either the old list or the
  // complete new one.
  if (::rename(tmp.c_str(), file_.c_str()) != 0)
    return fail(Error(os_error_text(errno)).context("failed to rename config"));

  // The rename itself is durable only once the folder is synced.
  fs::path folder = file_.parent_path();
  // An error from here on is reported although the new list is already in place.
  Fd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0 || ::fsync(dfd.get()) != 0)
    return fail(Error(os_error_text(errno)).context("failed to sync the config folder"));
  return ok();
}

Result<AccountConfig> AccountsConfig::new_account() {
  uint32_t id = data_.next_id;
  // Drawn before data_ is touched, so a failure here changes nothing.
  AV_TRY(Uuid uuid, new_random_uuid());
  data_.accounts.push_back(AccountConfig{id, fs::path(uuid_text(uuid)), uuid});
  // Counts on independently of the list, so a removed account's id is not handed out again: with
  // next_id 3 the new account gets 3 and the next one 4, even if 3 is removed meanwhile.
  data_.next_id += 1;
  data_.accounts_order.push_back(id);
  // Selected in the same write: one synced replacement of the file instead of two.
  data_.selected_account = id;
  AV_CHECK(write());
  auto acc = get_account(id);
  if (!acc) return fail("failed to get just added account");
  return *acc;
}

Result<void> AccountsConfig::select_account(uint32_t id) {
  if (!get_account(id)) return fail("invalid account id: " + text::uint_text(id));
  data_.selected_account = id;
  return write();
}

// An unknown id is no error; the list is simply written again.
Result<void> AccountsConfig::remove_account(uint32_t id) {
  auto& list = data_.accounts;
  if (auto it = std::ranges::find(list, id, &AccountConfig::id); it != list.end()) list.erase(it);
  std::erase(data_.accounts_order, id);
  // Runs after the erase, so front() is a remaining account: removing the selected 2 from 2, 5, 7
  // selects 5. With none left it becomes 0, which get_selected_account() reports as no selection.
  if (data_.selected_account == id) data_.selected_account = list.empty() ? 0 : list.front().id;
  return write();
}

// Hands out a copy, which later changes to the list do not reach.
std::optional<AccountConfig> AccountsConfig::get_account(uint32_t id) const {
  auto it = std::ranges::find(data_.accounts, id, &AccountConfig::id);
  if (it == data_.accounts.end()) return std::nullopt;
  return *it;
}

std::optional<uint32_t> AccountsConfig::get_selected_account() const {
  if (data_.selected_account == 0) return std::nullopt;
  return data_.selected_account;
}

fs::path account_db_path(const fs::path& accounts_dir, const AccountConfig& entry) {
  return accounts_dir / entry.dir / "av.db";
}

Result<void> create_accounts_dir(const fs::path& dir) {
  std::error_code ec;
  // An existing folder is accepted as it is, with its permissions unchanged.
  if (fs::is_directory(dir, ec)) return ok();
  // Missing parents get the default permissions; just the last folder is made private. The
  // comparison leaves out a root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  // The mode is given at creation, so the folder is at no moment open to other users.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Saved first, because is_directory() below may change errno.
    int err = errno;
    // Someone else may have made the folder since the check at the top, which counts as success; a
    // plain file of that name does not.
    if (err == EEXIST && fs::is_directory(dir, ec)) return ok();
    return fail(os_error_text(err));
  }
  return ok();
}

}  // namespace avelin
