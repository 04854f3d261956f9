/*
 * Makes random keys and turns a plain SQLite file into an encrypted one. The conversion exports
 * into a temporary file beside the database, syncs it, renames it over the original and then syncs
 * the folder. Until the rename the plain database keeps its name, and a failure up to there
 * removes the temporary file and returns the error.
 */
#include "accounts/database_keys.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/text.hpp"
#include "sql/pool/connection.hpp"

namespace avelin {

namespace fs = std::filesystem;

Result<std::string> new_database_key() {
  std::string bytes(32, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what it has.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("cannot make a database key: ") + std::strerror(errno));
    }
    got += size_t(n);
  }
  // 32 bytes give 64 hex digits, 67 characters with x and the quotes.
  return "x'" + text::hex_lower(bytes) + "'";
}

fs::path encrypting_path(const fs::path& db) {
  fs::path p = db;
  p += ".encrypting";
  return p;
}

bool database_file_is_plain(const fs::path& db) {
  std::ifstream in(db, std::ios::binary);
  char head[16] = {};
  // A missing or shorter file leaves zeros in head, so the answer is false.
  in.read(head, sizeof head);
  return std::string_view(head, 16) == std::string_view("SQLite format 3\0", 16);
}

Result<void> sync_to_disk(const fs::path& p, bool dir) {
  int fd = ::open(p.c_str(), (dir ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + p.string() + " to sync it: " + std::strerror(errno));
  int rc = ::fsync(fd);
  // Kept before close, which may change errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail("cannot sync " + p.string() + ": " + std::strerror(err));
  return ok();
}

Result<void> encrypt_database_in_place(const fs::path& db, const std::string& key) {
  const fs::path tmp = encrypting_path(db);
  std::error_code ec;
  // A leftover of an interrupted conversion would make O_EXCL fail below.
  fs::remove(tmp, ec);
  {
    // Created empty first, so that it is the owner's alone from the start.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create " + tmp.string() + ": " + std::strerror(errno));
    ::close(fd);
  }
  // A lambda, so that conn's scope ends before the rename and each failed step reaches the one
  // cleanup below.
  auto copied = [&]() -> Result<void> {
    AV_TRY(auto conn, Connection::open(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    sqlite3_busy_timeout(conn->raw(), 5000);
    AV_CHECK_CTX(conn->execute("ATTACH DATABASE ? AS encrypted KEY ?", {tmp.string(), key}),
                 "failed to attach the encrypted database");
    // As the pool sets it on a new database; it must precede the first table.
    AV_CHECK(conn->execute_batch("PRAGMA encrypted.auto_vacuum = INCREMENTAL;"));
    AV_CHECK_CTX(conn->query_row("SELECT sqlcipher_export('encrypted')", {},
                                 [](const Row&) -> Result<int> { return 0; }),
                 "failed to export into the encrypted database");
    AV_CHECK(conn->execute("DETACH DATABASE encrypted"));
    // The log goes with the plain file: left beside the encrypted one it would be replayed
    // into it.
    AV_CHECK_CTX(conn->set_pragma("journal_mode", "DELETE"), "failed to end the write-ahead log");
    return ok();
  }();
  if (!copied) {
    fs::remove(tmp, ec);
    return std::unexpected(std::move(copied).error().context("cannot encrypt " + db.string()));
  }
  // Synced before the rename, or a crash could leave the database's name on incomplete contents.
  if (auto r = sync_to_disk(tmp, false); !r) {
    fs::remove(tmp, ec);
    return r;
  }
  if (::rename(tmp.c_str(), db.c_str()) != 0) {
    const int err = errno;
    fs::remove(tmp, ec);
    return fail("cannot put the encrypted database in place of " + db.string() + ": " +
                std::strerror(err));
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = db;
    side += suffix;
    fs::remove(side, ec);
  }
  // Makes the rename itself durable. An error here comes after the replacement: the database is
  // already the encrypted one.
  return sync_to_disk(db.parent_path(), true);
}

}  // namespace avelin
