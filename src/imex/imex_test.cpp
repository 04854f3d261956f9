// Backup archives and key files between two accounts of this process, with GNU tar,
// bsdtar, sqlite3 and Python's tarfile as the outside readers and writers.
#include "imex/imex.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "accounts/database_keys.hpp"
#include "async/task.hpp"
#include "blob/blob.hpp"
#include "chat/chat_info.hpp"
#include "chat/test_support/chat_fixture.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "events/events.hpp"
#include "imex/backup_export.hpp"
#include "imex/backup_import.hpp"
#include "imex/byte_io.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::run_task;

struct Run {
  Result<void> result = ok();
  std::vector<int> progress;
  std::vector<std::string> texts;  // log lines: "I: ", "W: ", "E: "
  std::vector<fs::path> written;
};

Run collect(testing::TestContext& t, Result<void> r) {
  Run out;
  out.result = std::move(r);
  while (auto e = t.emitter->try_recv()) {
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, event::ImexProgress>) out.progress.push_back(k.progress);
          if constexpr (std::is_same_v<K, event::ImexFileWritten>) out.written.push_back(k.path);
          if constexpr (std::is_same_v<K, event::Info>) out.texts.push_back("I: " + k.msg);
          if constexpr (std::is_same_v<K, event::Warning>) out.texts.push_back("W: " + k.msg);
          if constexpr (std::is_same_v<K, event::Error>) out.texts.push_back("E: " + k.msg);
        },
        e->typ);
  }
  return out;
}

Run run_imex(testing::TestContext& t, ImexMode mode, const fs::path& path,
             std::optional<std::string> pass) {
  (void)t.take_events();
  return collect(t, run_task(imex(*t, mode, path, std::move(pass))));
}

std::string sh_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}
std::string q(const fs::path& p) {
  return "'" + p.string() + "'";
}
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void spit(const fs::path& p, std::string_view data) {
  std::ofstream f(p, std::ios::binary);
  f << data;
}
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}
bool rising(const std::vector<int>& v) {
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] <= v[i - 1]) return false;
  return true;
}
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The source account: chats and messages of the chat fixture, a file and a blob whose
// name needs a GNU long-name entry.
struct Source {
  Source() {
    addr = f.ctx().get_configured_addr().value_or("");
    msg = *add_info_msg(f.ctx(), f.promoted, "kept in the backup");
    blob = *BlobObject::create_and_deduplicate_from_bytes(f.ctx(), bytes("picture bytes"), "a.png");
    long_blob = f.ctx().get_blobdir() / (std::string(120, 'l') + ".txt");
    spit(long_blob, "long name");
    fpr = *run_task(self_fingerprint(f.ctx()));
  }
  static std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
  testing::ChatFixture f;
  MsgId msg{};
  std::optional<BlobObject> blob;
  fs::path long_blob;
  std::string fpr;
  std::string addr;
};

// A key of its own for an account without an address (an address would configure it).
void give_own_key(Context& ctx) {
  auto pair = build_new_keypair(*EmailAddress::parse("bob@example.test"), unix_time_now() - 60);
  ASSERT_TRUE(pair);
  ASSERT_TRUE(save_self_keypair(ctx, *pair));
}

fs::path only_tar(const fs::path& dir) {
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".tar") return e.path();
  return {};
}

TEST(ProgressCounter, RisesByThousandthsAndStopsBelowTheEnd) {
  testing::TestContext t;
  struct Cases {
    uint64_t total;
    std::vector<uint64_t> reads;
    std::vector<int> want;
  };
  for (const auto& c : std::vector<Cases>{
           {10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {100, 200, 300, 400, 500, 600, 700, 800, 900, 999}},
           {1000, {1, 1, 5}, {2, 7}},        // the first event carries at least 2
           {0, {5, 5}, {}},                  // a zero total reports nothing
           {3, {UINT64_MAX, UINT64_MAX}, {999}},  // the count saturates
       }) {
    (void)t.take_events();
    ImexProgressCounter counter(*t, c.total, 1);
    for (auto n : c.reads) counter.add(n);
    EXPECT_EQ(collect(t, ok()).progress, c.want) << c.total;
  }
}

TEST(BackupNames, FirstFreeNumberOfTheUtcDay) {
  testing::TempDir dir;
  // 2026-03-02 00:30 in a zone two hours east of UTC is still March 1st in UTC.
  ::setenv("TZ", "EET-2", 1);
  ::tzset();
  const int64_t t = 1772404200 - 2 * 3600;  // 2026-03-01T22:30:00Z
  auto first = get_next_backup_path(dir.path(), "a@b.test", t);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tar.filename(), "avelin-backup-2026-03-01-00-a@b.test.tar");
  EXPECT_EQ(first->db.filename(), "avelin-backup-2026-03-01-00-a@b.test.db");
  EXPECT_EQ(first->part.filename(), "avelin-backup-2026-03-01-00-a@b.test.tar.part");
  ::unsetenv("TZ");
  ::tzset();
  // Any of the three forms takes a number.
  const char* forms[] = {".db", ".tar.part", ".tar"};
  for (int i = 0; i < 6; ++i)
    spit(dir.path() / fmt::format("avelin-backup-2026-03-01-{:02}-a@b.test{}", i, forms[i % 3]), "");
  EXPECT_EQ(get_next_backup_path(dir.path(), "a@b.test", t)->tar.filename(),
            "avelin-backup-2026-03-01-06-a@b.test.tar");
  for (int i = 6; i < 64; ++i)
    spit(dir.path() / fmt::format("avelin-backup-2026-03-01-{:02}-a@b.test.tar.part", i), "");
  auto full = get_next_backup_path(dir.path(), "a@b.test", t);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "could not create backup file, disk full?");
}

TEST(Backup, RoundTripWithPassphrase) {
  Source a;
  testing::TempDir out;
  fs::path dir = out.path() / "new" / "backups";
  auto exp = run_imex(a.f.t, ImexMode::ExportBackup, dir, "pw");
  ASSERT_TRUE(exp.result) << exp.result.error().to_string();
  EXPECT_EQ(exp.progress.front(), 1);
  EXPECT_EQ(exp.progress.back(), 1000);
  EXPECT_TRUE(rising(exp.progress));
  // Exactly one file, the owner's alone, in folders the owner's alone.
  auto names = names_in(dir);
  ASSERT_EQ(names.size(), 1u);
  fs::path tar = dir / *names.begin();
  EXPECT_EQ(tar.filename().string().substr(0, 14), "avelin-backup-");
  EXPECT_TRUE(tar.string().ends_with("-00-" + a.addr + ".tar")) << tar;
  EXPECT_EQ(exp.written, std::vector<fs::path>{tar});
  EXPECT_EQ(mode_of(tar), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  EXPECT_EQ(*a.f.ctx().get_config(Config::BccSelf), "1");

  // Both tar programs list the database first, then the blobs two folders deep.
  for (std::string lister : {"tar -tf", "bsdtar -tf"}) {
    std::string listing = sh_out(lister + " " + q(tar));
    EXPECT_TRUE(listing.starts_with("av_database_backup.sqlite\n")) << listing;
    EXPECT_NE(listing.find("blobs_backup/$BLOBDIR/" + std::string(a.blob->as_file_name()) + "\n"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("blobs_backup/$BLOBDIR/" + std::string(120, 'l') + ".txt\n"),
              std::string::npos);
  }
  // The long name is a GNU long-name entry.
  EXPECT_NE(slurp(tar).find("././@LongLink"), std::string::npos);

  // A wrong passphrase changes nothing.
  testing::TestContext b;
  // An address of its own, so that B has a key of its own before the import.
  give_own_key(*b);
  std::string b_fpr = *run_task(self_fingerprint(*b));
  auto wrong = run_imex(b, ImexMode::ImportBackup, tar, "wrong");
  ASSERT_FALSE(wrong.result);
  EXPECT_EQ(wrong.result.error().to_string(),
            "cannot import unpacked database: backup passphrase is not correct");
  EXPECT_EQ(wrong.progress.back(), 0);
  EXPECT_FALSE(b->get_config(Config::ConfiguredAddr).value_or(std::nullopt));
  EXPECT_EQ(*run_task(self_fingerprint(*b)), b_fpr);
  EXPECT_EQ(names_in(b->get_blobdir()).count(std::string(a.blob->as_file_name())), 0u);

  auto good = run_imex(b, ImexMode::ImportBackup, tar, "pw");
  ASSERT_TRUE(good.result) << good.result.error().to_string();
  ASSERT_GE(good.progress.size(), 2u);
  EXPECT_EQ(good.progress[good.progress.size() - 2], 999);
  EXPECT_EQ(good.progress.back(), 1000);
  EXPECT_TRUE(rising(good.progress));
  // Nothing stale: the config cache, the own key and the readers show A's data at once.
  EXPECT_EQ(*b->get_config(Config::ConfiguredAddr), a.addr);
  EXPECT_EQ(*run_task(self_fingerprint(*b)), a.fpr);
  auto key = run_task(self_public_key(*b));
  ASSERT_TRUE(key);
  EXPECT_EQ(key_fingerprint(*key).hex(), a.fpr);
  EXPECT_EQ(b->sql.query_value<std::string>("SELECT txt FROM msgs WHERE id=?", {a.msg})
                .value_or(std::nullopt),
            "kept in the backup");
  EXPECT_EQ(slurp(b->get_blobdir() / std::string(a.blob->as_file_name())), "picture bytes");
  EXPECT_EQ(slurp(b->get_blobdir() / a.long_blob.filename()), "long name");
  EXPECT_EQ(*b->get_config(Config::BccSelf), "1");
  // The counters of AUTOINCREMENT tables are the backup's, once each.
  EXPECT_EQ(b->sql.count("SELECT count(*) FROM (SELECT name FROM sqlite_sequence GROUP BY name "
                         "HAVING count(*) > 1)"),
            0u);
  // Neither the database entry nor a folder of the archive stays in the blob folder.
  for (const auto& name : names_in(b->get_blobdir())) {
    EXPECT_NE(name, "av_database_backup.sqlite");
    EXPECT_NE(name, "blobs_backup");
    EXPECT_FALSE(name.starts_with(".")) << name;
  }
  // A configured account takes no backup.
  testing::TestContext c;
  ASSERT_TRUE(c->sql.execute(
      "INSERT INTO transports (addr, entered_param, configured_param) "
      "VALUES ('c@example.test', '{}', '{}')"));
  auto in_use = run_imex(c, ImexMode::ImportBackup, tar, "pw");
  ASSERT_FALSE(in_use.result);
  EXPECT_EQ(in_use.result.error().to_string(), "Cannot import backups to accounts in use.");
}

// Unpacks an archive's database, lets sqlite3 change it and packs it again with tarfile.
fs::path repack(const fs::path& tar, const fs::path& work, const std::string& sql,
                bool drop_database = false, const std::string& more_entries = "") {
  fs::create_directories(work);
  EXPECT_EQ(std::system(("tar -xf " + q(tar) + " -C " + q(work)).c_str()), 0);
  if (!sql.empty()) {
    EXPECT_EQ(std::system(("sqlite3 " + q(work / "av_database_backup.sqlite") + " \"" + sql + "\"").c_str()), 0);
  }
  fs::path out = work / "repacked.tar";
  std::string py =
      "import tarfile,os,sys\n"
      "w=sys.argv[1]\n"
      "t=tarfile.open(os.path.join(w,'repacked.tar'),'w',format=tarfile.GNU_FORMAT)\n" +
      std::string(drop_database ? "" : "t.add(os.path.join(w,'av_database_backup.sqlite'),'av_database_backup.sqlite')\n") +
      "b=os.path.join(w,'blobs_backup','$BLOBDIR')\n"
      "[t.add(os.path.join(b,n),'blobs_backup/$BLOBDIR/'+n) for n in sorted(os.listdir(b))]\n" +
      more_entries + "t.close()\n";
  spit(work / "pack.py", py);
  EXPECT_EQ(std::system(("python3 " + q(work / "pack.py") + " " + q(work)).c_str()), 0);
  return out;
}

// The desktop keeps every account database encrypted under a key of its own: a backup of
// one is the plain database that any device reads, and an import keeps the importer's key.
TEST(Backup, EncryptedAccountsWriteAPlainBackupAndImportUnderTheirOwnKey) {
  testing::TestContext a(true, "x'" + std::string(64, '1') + "'");
  ASSERT_EQ(a->sql.is_encrypted(), true);
  ASSERT_TRUE(a->set_config(Config::ConfiguredAddr, "a@example.test"));
  ASSERT_TRUE(a->set_config(Config::Displayname, "Encrypted A"));
  testing::TempDir out;
  auto exported = run_imex(a, ImexMode::ExportBackup, out.path(), "");
  ASSERT_TRUE(exported.result) << exported.result.error().to_string();
  fs::path plain = out.path() / "plain";
  fs::create_directory(plain);
  sh_out("tar -xf " + q(only_tar(out.path())) + " -C " + q(plain) + " av_database_backup.sqlite");
  EXPECT_EQ(sh_out("sqlite3 " + q(plain / "av_database_backup.sqlite") +
                   " \"SELECT value FROM config WHERE keyname='displayname'\""),
            "Encrypted A\n");

  testing::TestContext b(true, "x'" + std::string(64, '2') + "'");
  auto in = run_imex(b, ImexMode::ImportBackup, only_tar(out.path()), "");
  ASSERT_TRUE(in.result) << in.result.error().to_string();
  EXPECT_EQ(*b->get_config(Config::Displayname), "Encrypted A");
  const fs::path db = b->sql.dbfile();
  b->sql.close();
  EXPECT_FALSE(database_file_is_plain(db));
  Sql again(db);
  EXPECT_EQ(again.check_passphrase("x'" + std::string(64, '2') + "'"), true);
}

TEST(Backup, RefusedBackupsLeaveTheAccountAsItWas) {
  Source a;
  testing::TempDir out;
  ASSERT_TRUE(run_imex(a.f.t, ImexMode::ExportBackup, out.path(), "").result);
  fs::path tar = only_tar(out.path());
  // Without a passphrase the database entry opens in sqlite3.
  fs::path plain = out.path() / "plain";
  repack(tar, plain, "");
  EXPECT_EQ(sh_out("sqlite3 " + q(plain / "av_database_backup.sqlite") +
                   " \"SELECT value FROM config WHERE keyname='backup_version'\""),
            "4\n");
  struct Case {
    std::string name, sql;
    bool drop_database;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"too-new", "UPDATE config SET value='5' WHERE keyname='backup_version'", false,
            "cannot import unpacked database: Backup too new, please update Avelin"},
           {"no-database", "", true, "cannot import unpacked database: the backup holds no database"},
           // The copy breaks off after it began: the account's tables were already dropped.
           {"breaks-off",
            "PRAGMA writable_schema=ON; UPDATE sqlite_master SET rootpage=(SELECT max(rootpage) FROM "
            "sqlite_master WHERE type='index') WHERE name='msgs'",
            false,
            "cannot import unpacked database: failed to import from attached backup database: "
            "database disk image is malformed"},
       }) {
    fs::path bad = repack(tar, out.path() / c.name, c.sql, c.drop_database);
    testing::TestContext b;
    ASSERT_TRUE(b->set_config(Config::Displayname, "B stays"));
    give_own_key(*b);
    std::string b_fpr = *run_task(self_fingerprint(*b));
    auto r = run_imex(b, ImexMode::ImportBackup, bad, "");
    ASSERT_FALSE(r.result) << c.name;
    EXPECT_EQ(r.result.error().to_string(), c.error);
    EXPECT_EQ(r.progress.back(), 0);
    EXPECT_EQ(*b->get_config(Config::Displayname), "B stays") << c.name;
    EXPECT_EQ(*run_task(self_fingerprint(*b)), b_fpr);
    // The blobs that came with the refused backup went again.
    EXPECT_EQ(names_in(b->get_blobdir()).count(std::string(a.blob->as_file_name())), 0u) << c.name;
  }
}

TEST(Backup, HostileArchivesWriteNothingOutsideTheBlobFolder) {
  testing::TempDir work;
  fs::path outside = work.path() / "outside";
  fs::create_directories(outside);
  spit(work.path() / "secret", "not for the account");
  std::string py =
      "import tarfile,io,sys\n"
      "w=sys.argv[1]\n"
      "t=tarfile.open(w+'/hostile.tar','w',format=tarfile.GNU_FORMAT)\n"
      "def reg(name,data=b'x'):\n"
      "  i=tarfile.TarInfo(name); i.size=len(data); t.addfile(i,io.BytesIO(data))\n"
      "def special(name,kind,target=''):\n"
      "  i=tarfile.TarInfo(name); i.type=kind; i.linkname=target; t.addfile(i)\n"
      "reg('../outside/dotdot.txt')\n"
      "reg(w+'/outside/absolute.txt')\n"
      "reg('blobs_backup/$BLOBDIR/../../../outside/deep.txt')\n"
      "special('blobs_backup/$BLOBDIR/link.txt',tarfile.SYMTYPE,w+'/secret')\n"
      "special('blobs_backup/$BLOBDIR/hard.txt',tarfile.LNKTYPE,w+'/secret')\n"
      "special('blobs_backup/$BLOBDIR/dev.txt',tarfile.CHRTYPE)\n"
      "special('blobs_backup/$BLOBDIR/fifo.txt',tarfile.FIFOTYPE)\n"
      "special('blobs_backup',tarfile.DIRTYPE)\n"
      "reg('blobs_backup/$BLOBDIR/fine.txt',b'fine')\n"
      "reg('sub/av_database_backup.sqlite',b'not the database')\n"
      "t.close()\n";
  spit(work.path() / "make.py", py);
  ASSERT_EQ(std::system(("python3 " + q(work.path() / "make.py") + " " + q(work.path())).c_str()), 0);
  testing::TestContext b;
  auto before = names_in(b->get_blobdir());
  auto r = run_imex(b, ImexMode::ImportBackup, work.path() / "hostile.tar", "");
  ASSERT_FALSE(r.result);  // no database entry at the top
  EXPECT_TRUE(names_in(outside).empty());
  // Only the regular blob was taken in, and it went again with the refused import.
  EXPECT_EQ(names_in(b->get_blobdir()), before);
  for (auto& e : fs::recursive_directory_iterator(b.dir.path()))
    EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
}

// A whole backup with links beside its blobs: the import goes through and takes in the
// blobs alone, never the file a link names.
TEST(Backup, LinksInAWholeBackupAreSkipped) {
  Source a;
  testing::TempDir out;
  ASSERT_TRUE(run_imex(a.f.t, ImexMode::ExportBackup, out.path(), "").result);
  const fs::path secret = out.path() / "secret";
  spit(secret, "not for the account");
  const std::string target = secret.string();
  fs::path tar = repack(only_tar(out.path()), out.path() / "links", "", false,
                        "for n,k in (('link.txt',tarfile.SYMTYPE),('hard.txt',tarfile.LNKTYPE)):\n"
                        "  i=tarfile.TarInfo('blobs_backup/$BLOBDIR/'+n); i.type=k; i.linkname='" + target +
                            "'; t.addfile(i)\n");
  testing::TestContext b;
  auto r = run_imex(b, ImexMode::ImportBackup, tar, "");
  ASSERT_TRUE(r.result) << r.result.error().to_string();
  EXPECT_EQ(slurp(b->get_blobdir() / std::string(a.blob->as_file_name())), "picture bytes");
  for (const char* name : {"link.txt", "hard.txt"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(b->get_blobdir() / name))) << name;
  for (auto& e : fs::recursive_directory_iterator(b.dir.path()))
    if (e.is_regular_file()) {
      EXPECT_NE(slurp(e.path()), "not for the account") << e.path();
    }
  EXPECT_EQ(fs::hard_link_count(secret), 1u);
}

TEST(Backup, AFailedImportPutsBackTheBlobItReplaced) {
  Source a;
  testing::TempDir out;
  ASSERT_TRUE(run_imex(a.f.t, ImexMode::ExportBackup, out.path(), "pw").result);
  fs::path tar = only_tar(out.path());
  testing::TestContext b;
  fs::path same = b->get_blobdir() / std::string(a.blob->as_file_name());
  spit(same, "older blob of B");
  auto r = run_imex(b, ImexMode::ImportBackup, tar, "wrong");
  ASSERT_FALSE(r.result);
  EXPECT_EQ(slurp(same), "older blob of B");
}

// An account that a refused import must leave as it was: its name, and no blob of the archive.
struct Refused {
  Refused() {
    EXPECT_TRUE(t->set_config(Config::Displayname, "B stays"));
    blobs = names_in(t->get_blobdir());
  }
  void check(const Result<void>& r, const std::string& error) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), error);
    EXPECT_EQ(names_in(t->get_blobdir()), blobs);
    EXPECT_EQ(*t->get_config(Config::Displayname), "B stays");
  }
  testing::TestContext t;
  std::set<std::string> blobs;
};

// A blob of 1 GiB that holds one byte, packed by GNU tar as the sparse file it is, after the
// database of a real backup: both the old GNU form (its map in the header) and the pax 1.0
// form (its map in the data) are refused, and nothing of the archive stays.
TEST(Backup, SparseEntriesAreRefused) {
  Source a;
  testing::TempDir out;
  ASSERT_TRUE(run_imex(a.f.t, ImexMode::ExportBackup, out.path(), "").result);
  const fs::path work = out.path() / "work";
  fs::create_directories(work);
  ASSERT_EQ(std::system(("tar -xf " + q(only_tar(out.path())) + " -C " + q(work)).c_str()), 0);
  const fs::path big = work / "blobs_backup" / "$BLOBDIR" / "big.bin";
  spit(big, "x");
  fs::resize_file(big, uint64_t(1) << 30);
  for (std::string format : {"--format=gnu", "--format=pax --sparse-version=1.0"}) {
    SCOPED_TRACE(format);
    const fs::path tar = out.path() / "sparse.tar";
    ASSERT_EQ(std::system(("cd " + q(work) + " && tar --sparse " + format + " -cf " + q(tar) +
                           " av_database_backup.sqlite blobs_backup")
                              .c_str()),
              0);
    ASSERT_LT(fs::file_size(tar), uint64_t(1) << 20);
    Refused b;
    b.check(run_imex(b.t, ImexMode::ImportBackup, tar, "").result,
            "Failed to unpack file: sparse entry \"blobs_backup/$BLOBDIR/big.bin\" refused");
  }
}

// A real backup's entries followed by a million more that each write nothing (a database
// entry in a folder is skipped without a word), streamed rather than stored.
TEST(Backup, AnArchiveOfTooManyEntriesIsRefused) {
  Source a;
  testing::TempDir out;
  ASSERT_TRUE(run_imex(a.f.t, ImexMode::ExportBackup, out.path(), "").result);
  std::string body = slurp(only_tar(out.path()));
  // Up to the end marker, the first header block of zeros.
  size_t end = 0;
  while (end + 512 <= body.size() && body.find_first_not_of('\0', end) < end + 512) {
    const uint64_t size = std::stoull(body.substr(end + 124, 12), nullptr, 8);
    end += 512 + (size + 511) / 512 * 512;
  }
  body.resize(end);
  std::string header(512, '\0');
  auto field = [&](size_t at, std::string_view v) { header.replace(at, v.size(), v); };
  field(0, "x/av_database_backup.sqlite");
  field(100, "0000644");
  field(108, "0000000");
  field(116, "0000000");
  field(124, "00000000000");
  field(136, "00000000000");
  field(156, "0");
  field(257, std::string_view("ustar\0" "00", 8));
  field(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  field(148, fmt::format("{:06o}", sum) + std::string(1, '\0'));

  struct Stream final : ByteReader {
    const std::string& body;
    const std::string& header;
    uint64_t headers, pos = 0;
    Stream(const std::string& b, const std::string& h, uint64_t n) : body(b), header(h), headers(n) {}
    uint64_t size() const { return body.size() + headers * 512 + 1024; }
    Result<size_t> read(std::span<uint8_t> buf) override {
      size_t n = 0;
      while (n < buf.size() && pos < size()) {
        size_t step;
        if (pos < body.size()) {
          step = std::min(buf.size() - n, body.size() - pos);
          std::memcpy(buf.data() + n, body.data() + pos, step);
        } else if (uint64_t at = pos - body.size(); at < headers * 512) {
          step = std::min<uint64_t>(buf.size() - n, 512 - at % 512);
          std::memcpy(buf.data() + n, header.data() + at % 512, step);
        } else {
          step = std::min<uint64_t>(buf.size() - n, size() - pos);
          std::memset(buf.data() + n, 0, step);
        }
        n += step;
        pos += step;
      }
      return n;
    }
  } stream(body, header, 1'000'000);
  Refused b;
  std::atomic<bool> cancel{false};
  b.check(import_backup_stream(*b.t, stream, stream.size(), "", cancel),
          "Failed to get next entry: the backup holds more than 1000000 entries");
}

TEST(Backup, AnArchiveThatBreaksOffInABlobLeavesNoPartOfIt) {
  Source a;
  testing::TempDir out;
  ASSERT_TRUE(run_imex(a.f.t, ImexMode::ExportBackup, out.path(), "").result);
  std::string archive = slurp(only_tar(out.path()));
  // Cut in the middle of the blob's bytes.
  const size_t at = archive.find("picture bytes");
  ASSERT_NE(at, std::string::npos);
  spit(out.path() / "cut.tar", archive.substr(0, at + 4));
  testing::TestContext b;
  ASSERT_TRUE(b->set_config(Config::Displayname, "B stays"));
  auto before = names_in(b->get_blobdir());
  auto r = run_imex(b, ImexMode::ImportBackup, out.path() / "cut.tar", "");
  ASSERT_FALSE(r.result);
  EXPECT_EQ(names_in(b->get_blobdir()), before);
  // The database copy, which runs while the blobs unpack, was rolled back.
  EXPECT_EQ(*b->get_config(Config::Displayname), "B stays");
}

TEST(Backup, AnImportCutShortByACrashIsCleanedUpWhenTheAccountOpens) {
  testing::TempDir dir;
  const fs::path db = dir.path() / "acc" / "av.db";
  fs::path blobdir;
  {
    auto ctx = ContextBuilder(db).open("");
    ASSERT_TRUE(ctx) << ctx.error().to_string();
    blobdir = (*ctx)->get_blobdir();
  }
  // The import's unpacked database, a half-extracted entry, and two blobs it had set aside:
  // one whose name is free again, one whose name the import had filled.
  spit(blobdir / "av_database_backup.sqlite", "unpacked database");
  spit(blobdir / ".new.bin.importing", "half");
  spit(blobdir / ".old.bin.replaced", "older blob");
  spit(blobdir / ".same.bin.replaced", "same bytes");
  spit(blobdir / "same.bin", "same bytes");
  spit(blobdir / "kept.bin", "kept");
  auto ctx = ContextBuilder(db).open("");
  ASSERT_TRUE(ctx) << ctx.error().to_string();
  EXPECT_EQ(names_in(blobdir), (std::set<std::string>{"kept.bin", "old.bin", "same.bin"}));
  EXPECT_EQ(slurp(blobdir / "old.bin"), "older blob");
}

TEST(Backup, StopEndsTheRunAndFreesTheSlot) {
  Source a;
  testing::TempDir out;
  ASSERT_TRUE(run_imex(a.f.t, ImexMode::ExportBackup, out.path(), "").result);
  std::string archive = slurp(only_tar(out.path()));
  testing::TestContext b;
  fs::path fifo = out.path() / "slow.tar";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  (void)b.take_events();
  auto task = async::spawn(testing::test_runtime(), imex(*b, ImexMode::ImportBackup, fifo, ""));
  // The import waits in the middle of the archive.
  {
    std::ofstream w(fifo, std::ios::binary);
    w.write(archive.data(), 4096);
    w.flush();
    // A second run is refused while this one holds the slot.
    auto second = run_task(imex(*b, ImexMode::ExportBackup, out.path(), ""));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "There is already another ongoing process running.");
    b->stop_ongoing();
    // The reader is let go only now; the run must have ended by a stop, not the archive's end.
  }
  auto r = collect(b, task.wait());
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().to_string(), "canceled");
  EXPECT_EQ(r.progress.back(), 0);
  EXPECT_TRUE(testing::has_event_ending(r.texts, "IMEX failed to complete: canceled"));
  EXPECT_FALSE(b->get_config(Config::ConfiguredAddr).value_or(std::nullopt));
  // The slot is free again.
  auto again = b->alloc_ongoing();
  EXPECT_TRUE(again);
  b->free_ongoing();
}

TEST(Keys, ExportWithPassphraseImportsIntoAnotherAccount) {
  testing::TestContext a;
  ASSERT_TRUE(a->set_config(Config::ConfiguredAddr, "alice@example.test"));
  testing::TempDir out;
  auto exp = run_imex(a, ImexMode::ExportSelfKeys, out.path(), "secret words");
  ASSERT_TRUE(exp.result) << exp.result.error().to_string();
  std::string fpr = *run_task(self_fingerprint(*a));
  auto names = names_in(out.path());
  EXPECT_EQ(names, (std::set<std::string>{"public-key-alice@example.test-default-" + fpr + ".asc",
                                          "private-key-alice@example.test-default-" + fpr + ".asc"}));
  EXPECT_EQ(exp.written.size(), 2u);
  fs::path priv = out.path() / ("private-key-alice@example.test-default-" + fpr + ".asc");
  EXPECT_EQ(mode_of(priv), 0600u);
  // Exporting again replaces the files.
  ASSERT_TRUE(run_imex(a, ImexMode::ExportSelfKeys, out.path(), "secret words").result);
  EXPECT_EQ(names_in(out.path()).size(), 2u);

  testing::TestContext b;
  // An address of its own, so that B has a key of its own before the import.
  give_own_key(*b);
  std::string b_fpr = *run_task(self_fingerprint(*b));
  // The protected key needs its passphrase.
  for (std::optional<std::string> wrong : {std::optional<std::string>(), std::optional<std::string>("nope")}) {
    auto r = run_imex(b, ImexMode::ImportSelfKeys, priv, wrong);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(*run_task(self_fingerprint(*b)), b_fpr);
  }
  auto imp = run_imex(b, ImexMode::ImportSelfKeys, priv, "secret words");
  ASSERT_TRUE(imp.result) << imp.result.error().to_string();
  EXPECT_EQ(*run_task(self_fingerprint(*b)), fpr);
  auto sk = run_task(self_secret_key(*b));
  ASSERT_TRUE(sk);
  EXPECT_TRUE(sk->signing_key(unix_time_now()));

  // A folder whose only key file is public imports nothing.
  testing::TempDir pub_only;
  fs::copy(out.path() / ("public-key-alice@example.test-default-" + fpr + ".asc"),
           pub_only.path() / "key.ASC");
  spit(pub_only.path() / "notes.txt", "no key");
  auto none = run_imex(b, ImexMode::ImportSelfKeys, pub_only.path(), "");
  ASSERT_FALSE(none.result);
  EXPECT_EQ(none.result.error().to_string(), "No private keys found in " + pub_only.path().string() + ".");
}

TEST(Keys, UnprotectedExportAndFolderImport) {
  testing::TestContext a;
  ASSERT_TRUE(a->set_config(Config::ConfiguredAddr, "alice@example.test"));
  testing::TempDir out;
  ASSERT_TRUE(run_imex(a, ImexMode::ExportSelfKeys, out.path(), std::nullopt).result);
  std::string fpr = *run_task(self_fingerprint(*a));
  std::string text = slurp(out.path() / ("private-key-alice@example.test-default-" + fpr + ".asc"));
  EXPECT_TRUE(text.starts_with("-----BEGIN PGP PRIVATE KEY BLOCK-----\n")) << text;
  testing::TestContext b;
  give_own_key(*b);
  auto r = run_imex(b, ImexMode::ImportSelfKeys, out.path(), std::nullopt);
  ASSERT_TRUE(r.result) << r.result.error().to_string();
  EXPECT_EQ(*run_task(self_fingerprint(*b)), fpr);
  // The public key file of the folder is warned about, the private one imported.
  EXPECT_TRUE(std::any_of(r.texts.begin(), r.texts.end(), [](const std::string& x) {
    return x.starts_with("W: ") && x.find("Failed to import secret key from ") != std::string::npos;
  }));
}

}  // namespace
}  // namespace avelin
