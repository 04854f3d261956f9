/*
 * Keeps a JSON object in memory and writes it back to its file, either on request or from a worker
 * thread once changes have paused. A registry lets callers that open the same file share one live
 * store. `mu_` guards the values and the save schedule, and `save_mu_` lets one save run at a
 * time; where both are needed, `save_mu_` is taken first. Files are replaced by renaming a
 * finished temporary over them, so readers see the old or the new text.
 */
#include "webview/plugins/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace avelin::webview {

namespace json = boost::json;

namespace {
// The registry holds weak pointers, so it does not keep a store alive; an expired entry is
// overwritten by the next successful open of that path.
std::mutex g_registry_mu;
std::map<std::filesystem::path, std::weak_ptr<SettingsStore>> g_registry;

std::string errno_text() { return std::strerror(errno); }

// The temporary files of a save of `file` are named this, then mkstemp's six letters or digits.
std::string temporary_prefix(const std::filesystem::path& file) { return "." + file.filename().string() + "."; }
// For "settings.json" a temporary is named like ".settings.json.aB3xY9". Saving and the leftover
// search both build on these two definitions, so they must change together.
constexpr size_t kTemporarySuffix = 6;

// A missing or empty file is an empty object. Text that does not parse, or valid JSON of another
// type such as [1], is an error unless replace_unparsable is set; then it too gives an empty
// object.
Result<json::object> read_object(const std::filesystem::path& file, bool replace_unparsable) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(file)) return json::object{};
    return fail("cannot read " + file.string());
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (text.empty()) return json::object{};
  std::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) {
    if (replace_unparsable) return json::object{};
    return fail(file.string() + " is not a JSON object");
  }
  return std::move(v.as_object());
}
}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                   const std::function<void()>& mid_write) {
  // The temporary lies in the target's own folder because rename replaces a file atomically only
  // within one file system.
  auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  std::string tmpl = (dir / (temporary_prefix(file) + std::string(kTemporarySuffix, 'X'))).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return fail("cannot create a temporary file for " + file.string() + ": " + errno_text());
  fchmod(fd, 0600);
  // `why` is a finished string before the body runs, since close and unlink may change errno.
  auto cleanup = [&](std::string why) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail("cannot save " + file.string() + ": " + why);
  };
  size_t done = 0;
  bool hooked = false;
  while (done < bytes.size()) {
    size_t chunk = std::min<size_t>(bytes.size() - done, 64 * 1024);
    ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup(errno_text());
    }
    done += size_t(n);
    // The hook runs at most once, between two writes: with 100000 bytes it comes after the first
    // 65536 if that write is complete. A text that goes out in one write does not reach it.
    if (mid_write && !hooked && done < bytes.size()) {
      hooked = true;
      mid_write();
    }
  }
  // The data must be on the disk before the rename, or a crash could leave the new name with
  // incomplete contents.
  if (::fsync(fd) != 0) return cleanup(errno_text());
  // `cleanup` is not used here because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return fail("cannot save " + file.string() + ": " + errno_text());
  }
  if (::rename(tmpl.c_str(), file.c_str()) != 0) {
    auto why = errno_text();
    ::unlink(tmpl.c_str());
    return fail("cannot save " + file.string() + ": " + why);
  }
  // Syncing the folder makes the rename itself last through a crash. Failure is ignored, as the
  // new file is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok();
}

size_t remove_leftover_temporaries(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const std::string prefix = temporary_prefix(file);
  // Prefix, exact length and the last six characters must all fit: ".settings.json.aB3xY9" does,
  // ".settings.json.old" does not. A save in progress uses such a name too, so this must not run
  // beside one for the same file.
  auto ours = [&](const std::string& name) {
    if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  std::error_code ec;
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  size_t removed = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // only files, never what a link points to
    if (!ours(it->path().filename().string()) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (fs::remove(it->path(), ec)) ++removed;
  }
  return removed;
}

Result<std::shared_ptr<SettingsStore>> SettingsStore::open(const std::filesystem::path& file,
                                                           Options options) {
  std::error_code ec;
  // Resolves different spellings, such as "x/../s.json" and "s.json", to one key. The weak form
  // also works while the file does not exist yet.
  auto key = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  if (ec) key = file;
  // Held until the new store is registered, so two simultaneous opens cannot create two stores for
  // one file. When a live store is found, it keeps its own options and the ones passed now are not
  // used.
  std::lock_guard lk(g_registry_mu);
  if (auto it = g_registry.find(key); it != g_registry.end())
    if (auto s = it->second.lock()) return s;
  AV_TRY(auto values, read_object(key, options.replace_unparsable));
  auto store = std::make_shared<SettingsStore>(key, std::move(options));
  store->values_ = std::move(values);
  g_registry[key] = store;
  return store;
}

Result<std::shared_ptr<SettingsStore>> SettingsStore::open(const std::filesystem::path& file) {
  return open(file, Options{});
}

SettingsStore::SettingsStore(std::filesystem::path path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {
  // Started in the body, when all members are constructed, because run() uses them at once.
  worker_ = std::thread([this] { run(); });
}

// The worker is stopped and joined first, then changes still unsaved are written here without
// waiting for the debounce. An error of this last save is dropped.
SettingsStore::~SettingsStore() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
  bool pending;
  {
    std::lock_guard lk(mu_);
    pending = dirty_;
  }
  if (pending) (void)save();
}

void SettingsStore::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (stop_) return;
    if (!dirty_) {
      // Waking proves nothing by itself, so the loop starts over and looks at `stop_` and `dirty_`
      // again.
      cv_.wait(lk);
      continue;
    }
    // A save waits for a quiet time after the last change.
    if (cv_.wait_until(lk, due_) == std::cv_status::timeout && dirty_ && !stop_ &&
        std::chrono::steady_clock::now() >= due_) {
      // save() locks `mu_` itself, so it must be free here; callers can also go on changing values
      // during the write.
      lk.unlock();
      const bool saved = save().has_value();
      lk.lock();
      // A failed save is tried again later, not in a tight loop.
      if (!saved && std::chrono::steady_clock::now() >= due_)
        due_ = std::chrono::steady_clock::now() + std::max(options_.debounce, std::chrono::milliseconds(1000));
    }
  }
}

// The caller must hold `mu_`. Each change moves the deadline: with a debounce of 500 ms, changes
// at 0 and 300 ms lead to one save at about 800 ms.
void SettingsStore::changed() {
  dirty_ = true;
  due_ = std::chrono::steady_clock::now() + options_.debounce;
  cv_.notify_all();
}

std::optional<json::value> SettingsStore::get(std::string_view key) const {
  std::lock_guard lk(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->value();
}

bool SettingsStore::has(std::string_view key) const {
  std::lock_guard lk(mu_);
  return values_.contains(key);
}

void SettingsStore::set(std::string_view key, json::value value) {
  std::lock_guard lk(mu_);
  values_[key] = std::move(value);
  changed();
}

bool SettingsStore::remove(std::string_view key) {
  std::lock_guard lk(mu_);
  bool had = values_.erase(key) > 0;
  // Removing an absent key schedules no write.
  if (had) changed();
  return had;
}

void SettingsStore::clear() {
  std::lock_guard lk(mu_);
  values_.clear();
  changed();
}

std::vector<std::string> SettingsStore::keys() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& kv : values_) out.emplace_back(kv.key());
  return out;
}

json::object SettingsStore::entries() const {
  std::lock_guard lk(mu_);
  return values_;
}

size_t SettingsStore::length() const {
  std::lock_guard lk(mu_);
  return values_.size();
}

Result<void> SettingsStore::save() {
  // Taken before the snapshot, so that of two simultaneous saves the later snapshot is also
  // written last.
  std::lock_guard save_lk(save_mu_);
  std::string text;
  {
    std::lock_guard lk(mu_);
    text = json::serialize(values_);
    // Cleared together with the snapshot: a change made during the write sets it again and is
    // saved in its turn.
    dirty_ = false;
  }
  auto r = write_file_atomically(path_, text, options_.mid_save);
  if (!r) {
    std::lock_guard lk(mu_);
    dirty_ = true;  // tried again after the next change or at the end
  }
  return r;
}

// Changes one key and saves at once; without a value the key is removed. The result says whether
// the key existed before, and removing an absent one returns false without writing.
Result<bool> SettingsStore::put_saved(std::string_view key, std::optional<json::value> value) {
  std::optional<json::value> before;
  {
    std::lock_guard lk(mu_);
    if (auto it = values_.find(key); it != values_.end()) before = it->value();
    if (!value && !before) return false;
    if (value) values_[key] = std::move(*value);
    else values_.erase(key);
  }
  if (auto r = save(); !r) {
    // The save failed, so the key gets its earlier value back, or disappears if it had none, and
    // memory does not keep a change reported as failed.
    std::lock_guard lk(mu_);
    if (before) values_[key] = std::move(*before);
    else values_.erase(key);
    return fail(std::move(r.error()));
  }
  return before.has_value();
}

Result<void> SettingsStore::reload() {
  // Read before locking: an error returns here with the current values kept. On success the file's
  // contents replace them, including changes not yet saved.
  AV_TRY(auto values, read_object(path_, options_.replace_unparsable));
  std::lock_guard lk(mu_);
  values_ = std::move(values);
  dirty_ = false;
  return ok();
}

}  // namespace avelin::webview
