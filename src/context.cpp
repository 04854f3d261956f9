/*
 * Ties an account's database, blob folder, event channel and own-key state together behind one
 * handle. Opening creates the folders, tests the passphrase and then opens the database; settings
 * are read from and written to it as raw text. The error texts and the debug-logging id live in
 * memory under one mutex, and their getters return copies. File helpers resolve "$BLOBDIR" paths
 * and report deletions and warnings through the handle.
 */
#include "context.hpp"

#include <sys/stat.h>

#include <system_error>

#include "key_state.hpp"
#include "log/log.hpp"
#include "tools.hpp"

namespace avelin {

namespace {

// Creates a folder (and missing parents) readable by the user alone.
Result<void> create_private_dir(const std::filesystem::path& dir) {
  // With an error code the check does not throw; an unreadable path counts as no folder and goes
  // on to `mkdir`, which reports the reason.
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return ok();
  // The recursion ends at an empty parent or at the root, which is its own parent. For "a/b" it
  // creates "a" first, whose parent is empty.
  if (!dir.parent_path().empty() && dir.parent_path() != dir)
    AV_CHECK(create_private_dir(dir.parent_path()));
  // EEXIST passes, so a folder that appeared since the check above is no error.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create folder " + text::quoted(dir) + ": " +
                std::error_code(errno, std::generic_category()).message());
  return ok();
}

}  // namespace

Context::Context(std::filesystem::path dbfile, uint32_t id, std::shared_ptr<Events> events)
    : sql(dbfile), id_(id), events_(std::move(events)), own_key_state_(make_own_key_state()) {
  blobdir_ = dbfile;
  // Appends to the name without a separator: "/d/x.db" gives "/d/x.db-blobs", next to the
  // database.
  blobdir_ += "-blobs";
}

void Context::emit_event(EventType typ) const {
  events_->emit(Event{id_, std::move(typ)});
}

Result<bool> Context::open(std::string passphrase) {
  AV_CHECK(create_private_dir(sql.dbfile().parent_path()));
  AV_CHECK(create_private_dir(blobdir_));
  AV_TRY(bool fits, sql.check_passphrase(passphrase));
  if (!fits) return false;
  AV_CHECK(sql.open(*this, std::move(passphrase)));
  return true;
}

void Context::set_migration_error(std::string text) {
  std::lock_guard lock(mutex_);
  migration_error_ = std::move(text);
}

std::optional<std::string> Context::get_migration_error() const {
  std::lock_guard lock(mutex_);
  return migration_error_;
}

void Context::set_last_error(std::string text) const {
  std::lock_guard lock(mutex_);
  last_error_ = std::move(text);
}

std::string Context::get_last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

Result<std::optional<std::string>> Context::get_config(Config key) const {
  AV_TRY(auto v, sql.get_raw_config(config_key_name(key)));
  // The avatar is stored relative to "$BLOBDIR", and callers get a path they can open.
  if (key == Config::Selfavatar && v) return get_abs_path(*this, *v).string();
  return v;
}

Result<void> Context::set_config(Config key, std::optional<std::string_view> value) const {
  AV_CHECK(sql.set_raw_config(config_key_name(key), value));
  if (key == Config::ConfiguredAddr) sql.drop_cached_config(config_key_name(key));
  return ok();
}

Result<bool> Context::get_config_bool(Config key) const {
  AV_TRY(auto v, get_config_parsed<int32_t>(key));
  // An absent value reads as false and any nonzero number as true, so "2" is true.
  return v.value_or(0) != 0;
}

Result<int64_t> Context::get_config_i64(Config key) const {
  AV_TRY(auto v, get_config_parsed<int64_t>(key));
  return v.value_or(0);
}

Result<std::string> Context::get_configured_addr() const {
  AV_TRY(auto v, get_config(Config::ConfiguredAddr));
  if (!v) return fail("No self addr configured");
  return *v;
}

std::optional<uint32_t> Context::debug_logging() const {
  std::lock_guard lock(mutex_);
  return debug_logging_;
}

void Context::set_debug_logging(std::optional<uint32_t> msg_id) const {
  std::lock_guard lock(mutex_);
  debug_logging_ = msg_id;
}

Result<void> set_debug_logging_xdc(const Context& ctx, std::optional<uint32_t> msg_id) {
  if (msg_id) {
    AV_CHECK(ctx.sql.set_raw_config_int(config_key_name(Config::DebugLogging),
                                        static_cast<int32_t>(*msg_id)));
  } else {
    AV_CHECK(ctx.sql.set_raw_config(config_key_name(Config::DebugLogging), std::nullopt));
  }
  // Memory follows the database: if the write fails, the function has already returned and the old
  // id stays active.
  ctx.set_debug_logging(msg_id);
  return ok();
}

std::filesystem::path get_abs_path(const Context& ctx, const std::filesystem::path& path) {
  auto it = path.begin();
  // Compares the whole first component, so "$BLOBDIR/a/b" is resolved while "$BLOBDIRx/a" comes
  // back unchanged.
  if (it != path.end() && *it == "$BLOBDIR") {
    std::filesystem::path out = ctx.get_blobdir();
    for (++it; it != path.end(); ++it)
      out /= *it;
    return out;
  }
  return path;
}

Result<void> delete_file(const Context& ctx, const std::filesystem::path& path) {
  FileEnv env;
  env.blobdir = ctx.get_blobdir();
  // The callbacks hold `ctx` by reference, which is enough because `env` is a local of this call.
  env.warn = [&ctx](std::string_view text, const std::source_location& loc) {
    log_warn(ctx, text, loc);
  };
  env.deleted_blob_file = [&ctx](std::string_view p) {
    ctx.emit_event(event::DeletedBlobFile{std::string(p)});
  };
  return delete_file(env, path);
}

}  // namespace avelin
