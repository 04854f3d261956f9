/*
 * Builds zip archives through Python, libzip and the zip command, and puts app messages that carry
 * such archives straight into the database. The Python and zip command writers run a shell command
 * that must exit with 0. Failures are reported through gtest checks, so the helpers are meant to
 * be called from running tests.
 */
#include "webxdc/test_support/webxdc_fixture.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "pgp/crypto.hpp"
#include "sql/pool/connection.hpp"

namespace avelin::testing {

namespace {

// Bytes are taken as unsigned, since a negative char would index before the digit table. Byte 0xC3
// gives "c3".
std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// ASSERT_EQ needs a void function and leaves only this one: the caller carries on after a failed
// command.
void run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

}  // namespace

// Names and contents travel as hex inside the script, so quotes, line feeds and zero bytes cannot
// break its Python literals. A name "a" becomes bytes.fromhex('61').
void write_zip_python(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::string script =
      "import sys, zipfile, warnings\nwarnings.simplefilter('ignore')\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n";
  for (const auto& e : entries)
    script += "z.writestr(zipfile.ZipInfo(bytes.fromhex('" + hex(e.name) +
              "').decode('utf-8', 'surrogateescape')), bytes.fromhex('" + hex(e.data) + "'), " +
              (e.deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") + ")\n";
  script += "z.close()\n";
  auto py = path.string() + ".py";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // Python opens it.
  std::ofstream(py) << script;
  run("python3 '" + py + "' '" + path.string() + "'");
  std::filesystem::remove(py);
}

void write_zip_libzip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    // The final 0 leaves the buffer with the caller; libzip reads it as late as zip_close, so
    // `entries` must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << zip_strerror(za);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                             e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

void write_zip_debian(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      bool store) {
  auto dir = path.parent_path() / (path.filename().string() + ".d");
  std::filesystem::create_directories(dir);
  std::string names;
  for (const auto& e : entries) {
    auto file = dir / e.name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << e.data;
    names += " '" + e.name + "'";
  }
  // The zip command adds to an archive that exists, so old entries would otherwise remain.
  std::filesystem::remove(path);
  // Runs inside the folder to keep its path out of the entry names; `path` must be absolute, or it
  // would resolve against that folder.
  run("cd '" + dir.string() + "' && zip -q -X " + (store ? "-0 " : "") + "'" + path.string() +
      "'" + names);
  std::filesystem::remove_all(dir);
}

std::vector<ZipEntry> app_entries(std::string manifest) {
  std::vector<ZipEntry> e{{"index.html", "<!DOCTYPE html><p>app</p>", true}};
  if (!manifest.empty()) e.push_back({"manifest.toml", std::move(manifest), true});
  return e;
}

Message add_app_message(Context& ctx, ChatId chat, const std::filesystem::path& archive,
                        MessageState state, ContactId from) {
  Message m = Message::create(Viewtype::Webxdc);
  auto set = m.set_file_from_path(ctx, archive, std::nullopt);
  EXPECT_TRUE(set) << set.error().to_string();
  // The row is inserted directly, without the sending code; `param` carries the file set above.
  // Loading it back gives the caller the message as stored.
  auto id = ctx.sql.insert(
      "INSERT INTO msgs (chat_id, from_id, to_id, timestamp, type, state, txt, rfc724_mid, param, "
      "hidden) VALUES (?, ?, 0, ?, 80, ?, '', ?, ?, 0)",
      {chat, from, int64_t(1), static_cast<uint32_t>(state), m.rfc724_mid, m.param.to_string()});
  EXPECT_TRUE(id && *id);
  auto loaded = Message::load_from_db(ctx, MsgId{static_cast<uint32_t>(**id)});
  EXPECT_TRUE(loaded) << loaded.error().to_string();
  return *loaded;
}

std::string sha256_hex(std::string_view bytes) {
  auto d = pgp::crypto::digest(pgp::HashAlgo::Sha256, pgp::as_bytes(bytes));
  EXPECT_TRUE(d);
  return hex(std::string_view(reinterpret_cast<const char*>(d->data()), d->size()));
}

void AppChats::SetUp() {
  archive = f.t.dir.path() / "a.xdc";
  write_zip_python(archive, app_entries());
}

size_t take_status_update_events(TestContext& t) {
  size_t n = 0;
  while (auto e = t.emitter->try_recv()) n += std::holds_alternative<event::WebxdcStatusUpdate>(e->typ);
  return n;
}

}  // namespace avelin::testing
