/*
 * Writes the key pairs of the database out as armoured files and reads armoured secret keys back
 * in. Each import path ends in set_self_key_from_armor, which decodes, opens and checks a key
 * before store_as_default adds a row and points the key_id config value at it. Export reads the
 * same value to tell which row is the default. It carries on past single bad keys and reports
 * failure at the end, while a folder import succeeds once one file has been taken.
 */
#include "imex/key_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "events/events.hpp"
#include "imex/byte_io.hpp"
#include "imex/own_key_cache.hpp"
#include "log/log.hpp"
#include "pgp/armor.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace fs = std::filesystem;

// Turns "a/b" into "a_b". The names "." and "..", which the file system reads as directories,
// become "_".
std::string file_name_piece(std::string_view addr) {
  std::string out(addr);
  std::replace(out.begin(), out.end(), '/', '_');
  std::replace(out.begin(), out.end(), '\0', '_');
  if (out == "." || out == "..") out = "_";
  return out;
}

namespace {

// One row of keypairs as export needs it. Each half keeps its own decoding result, so a damaged
// public key does not stop the secret one from being written.
struct StoredPair {
  int64_t id = 0;
  Result<PublicKey> public_key = fail("");
  Result<SecretKey> secret = fail("");
  bool is_default = false;
};

Result<void> write_key_file(Context& ctx, const fs::path& dir, std::string_view kind,
                            std::string_view addr, const StoredPair& row, pgp::ArmorKind armor_kind,
                            const std::vector<uint8_t>& bytes, const std::string& key_id,
                            const std::string& fingerprint) {
  // For address "a/b" a public key in row 3 gets a name starting "public-key-a_b-3-", the default
  // row one starting "public-key-a_b-default-".
  std::string which = row.is_default ? std::string("default") : std::to_string(row.id);
  fs::path path = dir / fmt::format("{}-key-{}-{}-{}.asc", kind, file_name_piece(addr), which,
                                    fingerprint);
  log_info(ctx, fmt::format("Exporting key {} to {}.", key_id, path.string()));
  (void)delete_file(ctx, path);
  std::string text = pgp::armor(armor_kind, bytes);
  // The lambda gives the three steps one exit: a failure in any of them gets the path added below,
  // and the event goes out only after finish() has succeeded.
  auto written = [&]() -> Result<void> {
    AV_TRY(auto file, FileWriter::create(path));
    AV_CHECK(file.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    return file.finish();
  }();
  if (!written) return fail(std::move(written).error().context("cannot write key to " + path.string()));
  ctx.emit_event(event::ImexFileWritten{path});
  return ok();
}

std::string key_id_hex(const pgp::KeyId& id) {
  return id.hex();
}

// Stores the pair as a new row and names it the default.
Result<void> store_as_default(Context& ctx, const KeyPair& pair) {
  [[maybe_unused]] sql::BlockingSection section;
  ConfigCacheWriter cache(ctx.sql);
  // The key row and the key_id value change in one transaction, so a failure between the
  // statements cannot leave a new key that is not the default.
  AV_TRY(int64_t id, ctx.sql.transaction([&](Connection& c) -> Result<int64_t> {
    AV_CHECK(c.execute("INSERT INTO keypairs (public_key, private_key) VALUES (?, ?)",
                       {key_to_bytes(pair.public_key), key_to_bytes(pair.secret)}));
    // Must be read before the insert into config, which would change the last row id.
    int64_t new_id = c.last_insert_rowid();
    AV_CHECK(c.execute("DELETE FROM config WHERE keyname='key_id'"));
    AV_CHECK(c.execute("INSERT INTO config (keyname, value) VALUES ('key_id', ?)",
                       {std::to_string(new_id)}));
    return new_id;
  }));
  // Reached only when the transaction succeeded: a failed store leaves the cached key_id and the
  // remembered keys alone.
  cache.set("key_id", std::to_string(id));
  forget_own_keys(ctx);
  ctx.emit_event(event::AccountsItemChanged{});
  return ok();
}

}  // namespace

Result<void> export_self_keys(Context& ctx, const fs::path& dir, const std::string& passphrase) {
  // Without a key_id value the comparison yields NULL, hence the optional below; no row then
  // counts as the default.
  AV_TRY(auto rows, ctx.sql.query_list(
                        "SELECT id, public_key, private_key, id=(SELECT value FROM config WHERE "
                        "keyname='key_id') FROM keypairs;",
                        {}, [](const Row& r) -> Result<StoredPair> {
                          StoredPair p;
                          AV_TRY(p.id, r.get<int64_t>(0));
                          AV_TRY(auto pub, r.get<std::vector<uint8_t>>(1));
                          AV_TRY(auto sec, r.get<std::vector<uint8_t>>(2));
                          AV_TRY(auto def, r.get<std::optional<int64_t>>(3));
                          p.public_key = public_key_from_bytes(pub);
                          p.secret = secret_key_from_bytes(sec);
                          p.is_default = def.value_or(0) != 0;
                          return p;
                        }));
  AV_TRY(std::string addr, ctx.get_configured_addr());
  // Counts failed halves, not rows: with two rows and one unreadable public key, the other three
  // files are still tried before the call fails.
  int errors = 0;
  for (const auto& row : rows) {
    if (row.public_key) {
      const auto& k = *row.public_key;
      auto r = write_key_file(ctx, dir, "public", addr, row, pgp::ArmorKind::PublicKey,
                              key_to_bytes(k), key_id_hex(k.key_id()), key_fingerprint(k).hex());
      if (!r) {
        log_error(ctx, "Failed to export public key: " + r.error().to_string() + ".");
        ++errors;
      }
    } else {
      ++errors;
    }
    if (row.secret) {
      const auto& k = *row.secret;
      Result<SecretKey> written = passphrase.empty() ? Result<SecretKey>(k) : k.lock(passphrase);
      Result<void> r = written ? write_key_file(ctx, dir, "private", addr, row,
                                                pgp::ArmorKind::PrivateKey, key_to_bytes(*written),
                                                key_id_hex(k.key_id()), key_fingerprint(k).hex())
                               : Result<void>(fail(written.error()));
      if (!r) {
        log_error(ctx, "Failed to export private key: " + r.error().to_string() + ".");
        ++errors;
      }
    } else {
      ++errors;
    }
  }
  if (errors) return fail("errors while exporting keys");
  return ok();
}

Result<void> set_self_key(Context& ctx, const fs::path& path, const std::string& passphrase) {
  AV_TRY(auto bytes, read_file(ctx, path));
  std::string text = text::repair_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return set_self_key_from_armor(ctx, text, passphrase);
}

// Nothing is stored until every check has passed, so a refused key leaves the present default in
// place.
Result<void> set_self_key_from_armor(Context& ctx, std::string_view text, const std::string& passphrase) {
  AV_TRY(auto armored, pgp::dearmor_expect(text, {pgp::ArmorKind::PrivateKey}));
  AV_TRY(SecretKey key, secret_key_from_bytes(armored.data));
  // A protected key is stored open: a default key must be able to sign.
  AV_TRY(key, key.unlock(passphrase));
  // One time for both checks, so they judge the key at the same moment. Of signing_key only the
  // success matters here.
  const int64_t now = unix_time_now();
  AV_CHECK(key.verify(now));
  AV_CHECK(key.signing_key(now));
  PublicKey pub = key.public_key();
  // Taken now because key is moved away in the next statement, before the log line needs the id.
  std::string key_id = key_id_hex(key.key_id());
  AV_CHECK(store_as_default(ctx, KeyPair{std::move(pub), std::move(key)}));
  log_info(ctx, "stored self key: " + key_id);
  return ok();
}

Result<void> import_self_keys(Context& ctx, const fs::path& path, const std::string& passphrase) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec) return fail(fmt::format("cannot read {}: {}", path.string(), ec.message()));
  if (!fs::is_directory(status)) {
    log_info(ctx, fmt::format("Importing secret key from {} as the default key.", path.string()));
    return set_self_key(ctx, path, passphrase);
  }
  fs::directory_iterator it(path, ec);
  if (ec) return fail(fmt::format("cannot list {}: {}", path.string(), ec.message()));
  int imported = 0;
  // Each key taken becomes the default in turn, so the last one wins, and the order of a directory
  // listing is unspecified.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // a broken listing ends as if complete
    fs::path file = path / it->path().filename();
    std::string ext = file.extension().string();
    // Lets "KEY.ASC" through as well. The unsigned char parameter matters, as std::tolower is
    // undefined for negative values other than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".asc") continue;
    log_info(ctx, fmt::format("Considering key file: {}.", file.string()));
    auto r = set_self_key(ctx, file, passphrase);
    // A file that fails is passed over, so the public key files of an export may lie in the same
    // folder.
    if (!r) {
      log_warn(ctx, fmt::format("Failed to import secret key from {}: {}.", file.string(),
                                r.error().to_string()));
      continue;
    }
    ++imported;
  }
  if (imported < 1) return fail(fmt::format("No private keys found in {}.", path.string()));
  return ok();
}

}  // namespace avelin
