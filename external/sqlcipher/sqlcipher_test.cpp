// The fetched SQLCipher build: it encrypts, reports the pinned version, and speaks the
// SQL the schema relies on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Holds one connection for one scope: opened by the constructor, which creates a missing file, and
// closed by the destructor. The tests put it in nested blocks so that a connection is closed
// before the file is read raw or opened again.
struct Db {
  sqlite3* h = nullptr;
  explicit Db(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
  }
  ~Db() { sqlite3_close(h); }
  // Hands back the raw result code, so a test can expect a failure as well as success. Rows are
  // dropped; use column() to see them.
  int exec(const std::string& sql) { return sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr); }
  // Collects the first column of each row as text, so an integer 6 comes back as "6". Stepping
  // stops at the first result that is not a row.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(st, 0);
      // SQL NULL arrives as a null pointer, which must not reach the string constructor.
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(st);
    return out;
  }
};

class SqlCipher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("sqlcipher-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(SqlCipher, KeyedDatabaseIsNotPlainSqlite) {
  {
    Db db(path("keyed.db"));
    // The key has to be set before the first statement that touches the file's pages.
    ASSERT_EQ(db.exec("PRAGMA key = 'correct horse'"), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('secret text')"), SQLITE_OK);
  }
  // The file carries neither the SQLite header nor the plain text.
  std::ifstream f(path("keyed.db"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(bytes.find("secret text"), std::string::npos);

  {
    Db plain(path("keyed.db"));
    // Opening without a key succeeds, because SQLite reads the file only when a statement needs
    // it; the query brings the error out.
    EXPECT_EQ(plain.exec("SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
  }
  {
    Db wrong(path("keyed.db"));
    // Setting a wrong key still returns SQLITE_OK, as nothing is decrypted until the first read.
    ASSERT_EQ(wrong.exec("PRAGMA key = 'wrong'"), SQLITE_OK);
    EXPECT_EQ(wrong.exec("SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
  }
  {
    Db right(path("keyed.db"));
    ASSERT_EQ(right.exec("PRAGMA key = 'correct horse'"), SQLITE_OK);
    EXPECT_EQ(right.column("SELECT x FROM t"), std::vector<std::string>{"secret text"});
  }
}

TEST_F(SqlCipher, ReportsPinnedVersion) {
  Db db(path("v.db"));
  EXPECT_EQ(db.column("PRAGMA cipher_version"), std::vector<std::string>{"4.14.0 community"});
  EXPECT_STREQ(sqlite3_libversion(), "3.51.3");
}

TEST_F(SqlCipher, StrictUpsertAndReturning) {
  Db db(path("sql.db"));
  ASSERT_EQ(db.exec("CREATE TABLE kv(k TEXT PRIMARY KEY, v INTEGER NOT NULL) STRICT"), SQLITE_OK);
  // STRICT refuses a text where an integer belongs.
  EXPECT_EQ(db.exec("INSERT INTO kv VALUES ('a', 'not a number')"), SQLITE_CONSTRAINT);
  ASSERT_EQ(db.exec("INSERT INTO kv VALUES ('a', 1)"), SQLITE_OK);
  // The key 'a' exists, so the update runs: v is the stored 1, excluded.v the rejected 5, and the
  // sum is 6.
  ASSERT_EQ(db.exec("INSERT INTO kv VALUES ('a', 5) ON CONFLICT(k) DO UPDATE SET v = v + excluded.v"),
            SQLITE_OK);
  EXPECT_EQ(db.column("SELECT v FROM kv WHERE k = 'a'"), std::vector<std::string>{"6"});
  // RETURNING makes the insert yield a row, so column() can read it.
  EXPECT_EQ(db.column("INSERT INTO kv VALUES ('b', 2) RETURNING k || '=' || v"),
            std::vector<std::string>{"b=2"});
  // The dbstat table is compiled in.
  EXPECT_EQ(db.column("SELECT count(*) > 0 FROM dbstat"), std::vector<std::string>{"1"});
}

}  // namespace
