/*
 * Wraps SQLite connections, prepared statements and result rows, caches statements by their SQL
 * text, and tracks when earlier reads of chosen tables may be stale. Connection::prepare lends a
 * cached statement or compiles one; the Statement is then bound and stepped, and its destructor
 * gives back the loan or finalizes the statement. The hooks set by watch_tables work in two
 * stages: the authorizer sorts a statement's writes while it is compiled, and the update hook uses
 * that result while it is stepped. A Statement must end before its Connection, whose memory it
 * points into.
 */
#include "sql/pool/connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/text.hpp"

namespace avelin {

int Row::column_count() const {
  return sqlite3_column_count(stmt_);
}

Row::ColumnType Row::column_type(int index) const {
  // The cast below is valid only while the enum's values equal SQLite's own type codes.
  static_assert(int(ColumnType::Integer) == SQLITE_INTEGER &&
                int(ColumnType::Float) == SQLITE_FLOAT && int(ColumnType::Text) == SQLITE_TEXT &&
                int(ColumnType::Blob) == SQLITE_BLOB && int(ColumnType::Null) == SQLITE_NULL);
  return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

// Strict read: a float or numeric text is not converted but gives false, and out keeps its old
// value.
bool Row::column_integer(int index, int64_t& out) const {
  sqlite3_value* v = sqlite3_column_value(stmt_, index);  // as in text_view: no mutex to take
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
  out = sqlite3_value_int64(v);
  return true;
}

// SQLite converts here: NULL and text that is not a number both read as 0.0.
double Row::column_double(int index) const {
  return sqlite3_column_double(stmt_, index);
}

// The text must be fetched before its length, since fetching may convert the value and so change
// its byte count. NULL reads as an empty view. The view points into SQLite's memory and ends with
// the next step, reset or finalize of the statement.
std::string_view Row::column_text_view(int index) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::string Row::column_text(int index) const { return std::string(column_text_view(index)); }

std::optional<std::string_view> Row::text_view(int index) const {
  if (!check_index(index)) return std::nullopt;
  // The column's value is looked up once for its kind, text and length, rather than once
  // for each. Connections are opened without SQLite's mutex and used by one thread at a
  // time, so the value needs no protection of its own.
  sqlite3_value* v = sqlite3_column_value(stmt_, index);
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (!p) return std::nullopt;  // no memory to convert it: left to the copying read
  return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
}

std::vector<uint8_t> Row::column_blob(int index) const {
  auto p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
  int n = sqlite3_column_bytes(stmt_, index);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
  // an empty vector.
  if (!p || n <= 0) return {};
  return std::vector<uint8_t>(p, p + n);
}

int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

// Text and blobs are bound as SQLITE_STATIC, so SQLite keeps only the pointer: the value must stay
// alive and unchanged until the statement has been stepped for the last time or its bindings are
// cleared.
int SqlValue::bind(sqlite3_stmt* stmt, int index) const {
  switch (kind_) {
    case Kind::Null:
      return sqlite3_bind_null(stmt, index);
    case Kind::Integer:
      return sqlite3_bind_int64(stmt, index, i_);
    case Kind::Real:
      return sqlite3_bind_double(stmt, index, d_);
    case Kind::Text:
      // A null pointer would bind SQL NULL, so an empty value passes "" to remain a zero-length
      // text; the blob case does the same.
      return sqlite3_bind_text64(stmt, index, s_.data() ? s_.data() : "", s_.size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
    case Kind::Blob:
      return sqlite3_bind_blob64(stmt, index, b_.data() ? static_cast<const void*>(b_.data()) : "",
                                 b_.size(), SQLITE_STATIC);
  }
  return SQLITE_MISUSE;
}

// Reads the connection's latest error, so it has to run before another SQLite call on that handle
// replaces the message. Without a handle or a message, the general text for rc is used.
Error sqlite_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  if (!msg || !*msg) msg = sqlite3_errstr(rc);
  return Error(msg);
}

namespace detail {
Error out_of_range(int64_t v, int index) {
  return Error("Integer " + std::to_string(v) + " out of range at index " + std::to_string(index));
}
}  // namespace detail

Error Row::invalid_type(int index) const {
  // Indexed by SQLite's type codes, which start at 1, hence the empty first entry: SQLITE_TEXT is
  // 3 and gives "Text".
  static constexpr const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  int type = sqlite3_column_type(stmt_, index);
  const char* name = sqlite3_column_name(stmt_, index);
  return Error(std::string("Invalid column type ") + names[type] +
               " at index: " + std::to_string(index) + ", name: " + (name ? name : ""));
}

Error Row::invalid_index(int index) const {
  return Error("Invalid column index: " + std::to_string(index));
}

// lent_ points at the busy flag of a cache entry. When it is set the statement belongs to the
// connection and is only returned; otherwise this object is the owner and finalizes it.
Statement::~Statement() {
  if (!stmt_) return;
  if (lent_) {
    Connection::give_back(stmt_, *lent_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings, which may point at the caller's memory, so they are cleared
  // separately.
  sqlite3_clear_bindings(stmt_);
}

Result<void> Statement::bind(SqlValues values) {
  int needed = sqlite3_bind_parameter_count(stmt_);
  // SQLite treats an unbound parameter as NULL, so a list that is too short would otherwise run
  // with NULLs and give no error.
  if (static_cast<int>(values.size()) != needed)
    return fail("Wrong number of parameters passed to query. Got " + std::to_string(values.size()) +
                ", needed " + std::to_string(needed));
  // SQLite numbers parameters from 1.
  int i = 1;
  for (const auto& v : values) {
    int rc = v.bind(stmt_, i++);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(sqlite3_db_handle(stmt_), rc));
  }
  return ok();
}

Result<bool> Statement::step() {
  // Tells the update hook which kept tables this statement changes only in unread columns. The
  // mask is set just around the step, so that it does not apply to the writes of another statement
  // on the same connection.
  if (unread_only_) owner_->stepping_unread_only_ = unread_only_;
  int rc = sqlite3_step(stmt_);
  if (unread_only_) owner_->stepping_unread_only_ = 0;
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(sqlite3_db_handle(stmt_), rc));
}

// Steps once and expects no row. The count returned is that of the latest INSERT, UPDATE or DELETE
// on the connection, so it has meaning only after one of these.
Result<size_t> Statement::run() {
  AV_TRY(bool row, step());
  if (row) return fail("Execute returned results - did you mean to call query?");
  return static_cast<size_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file, int flags) {
  const std::string& name = file.native();
  // c_str() would end at the NUL and open a file with a shorter name.
  if (name.find('\0') != std::string::npos)
    return fail("path contains a NUL character: " + name.substr(0, name.find('\0')));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. Its message is copied first, then the handle is
    // closed.
    Error e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 0);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  // The connection owns the cached statements, so they are finalized before the close; an
  // unfinalized one would keep the SQLite handle open.
  for (auto& [sql, c] : cache_)
    sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

// Resetting ends the statement's read or write, which could otherwise hold a lock while it lies in
// the cache. Clearing the bindings drops pointers to values that may no longer exist.
void Connection::give_back(sqlite3_stmt* stmt, bool& lent) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  lent = false;
}

Connection::Cached* Connection::find_cached(std::string_view sql) {
  // A shortcut for SQL passed from the same address, as string literals are: it avoids the map
  // lookup. The text is still compared, because a reused buffer can hold different SQL at the same
  // address.
  Recent& slot = recent_[(reinterpret_cast<uintptr_t>(sql.data()) >> 3) % kRecent];
  if (slot.entry && slot.at == sql.data() && *slot.text == sql) return slot.entry;
  auto it = cache_.find(sql);
  if (it == cache_.end()) return nullptr;
  // Entries stay for the connection's life, and the map's nodes do not move.
  slot = {sql.data(), &it->first, &it->second};
  return &it->second;
}

namespace {
// A statement of the caller's own that may switch query_only: the tracked mode is then
// unknown, and the next loan sets it again.
bool may_switch_query_only(std::string_view sql) {
  for (size_t i = 0; i + 10 <= sql.size(); ++i) {
    if ((sql[i] == 'q' || sql[i] == 'Q') && text::ascii_iequals(sql.substr(i, 10), "query_only"))
      return true;
  }
  return false;
}
}  // namespace

// Returns a statement ready for binding. A free cache entry is marked busy and lent out; if the
// entry is already busy, a second statement is compiled that belongs to the caller alone. The text
// must hold exactly one statement, though blanks and comments may follow it.
Result<Statement> Connection::prepare(std::string_view sql) {
  Cached* found = find_cached(sql);
  if (found && !found->busy) {
    // The text was scanned when it was first prepared.
    if (query_only_ && found->switches_query_only) query_only_.reset();
    found->busy = true;
    return Statement(found->stmt, &found->busy, this, found->unread_only);
  }
  bool switches = may_switch_query_only(sql);
  if (query_only_ && switches) query_only_.reset();
  // The authorizer fills these fields while sqlite3_prepare_v3 runs, so they must start out clear.
  uncacheable_ = false;
  preparing_writes_ = preparing_unread_writes_ = 0;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  if (!stmt) return fail("Query returned no statement");  // only blanks or comments
  // Leaves the tables where only unread columns are written. If an UPDATE sets one unread and one
  // read column of table 0, both masks hold 1 and the result is 0: it counts as an ordinary write.
  const uint32_t unread_only = preparing_unread_writes_ & ~preparing_writes_;
  const char* end = sql.data() + sql.size();
  // Compiles what follows the first statement. For "SELECT 1; -- note" the rest yields no
  // statement and is accepted; for "SELECT 1; SELECT 2" it yields one and the call fails.
  while (tail && tail < end) {
    sqlite3_stmt* rest = nullptr;
    const char* next = nullptr;
    rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &rest, &next);
    if (rc != SQLITE_OK) {
      Error e = sqlite_error(db_, rc);
      sqlite3_finalize(stmt);
      return std::unexpected(std::move(e));
    }
    if (rest) {
      sqlite3_finalize(rest);
      sqlite3_finalize(stmt);
      return fail("Multiple statements provided");
    }
    if (next == tail) break;
    tail = next;
  }
  if (found || cache_.size() >= kMaxCached || std::exchange(uncacheable_, false)) {
    // The cached one is in use (a nested use of the same text), or the cache is full.
    return Statement(stmt, nullptr, this, unread_only);
  }
  // The entry is created busy, since its statement is lent out at once.
  auto [pos, inserted] = cache_.emplace(std::string(sql), Cached{stmt, true, switches, unread_only});
  return Statement(stmt, &pos->second.busy, this, unread_only);
}

// The values are bound by pointer, so the caller must keep them alive while stepping the returned
// statement.
Result<Statement> Connection::prepare_bound(std::string_view sql, SqlValues values) {
  AV_TRY(auto stmt, prepare(sql));
  AV_CHECK(stmt.bind(values));
  return stmt;
}

Result<size_t> Connection::execute(std::string_view sql, SqlValues values) {
  AV_TRY(auto stmt, prepare_bound(sql, values));
  return stmt.run();
}

// Runs the statements one by one, discarding their rows. Each is compiled only after the one
// before it has run, so it can use a table just created. It opens no transaction itself: after an
// error, the statements already run are not undone here.
Result<void> Connection::execute_batch(std::string_view sql) {
  if (query_only_ && may_switch_query_only(sql)) query_only_.reset();
  const char* p = sql.data();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &next);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    if (!stmt) break;
    rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW)
      rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
      Error e = sqlite_error(db_, rc);
      sqlite3_finalize(stmt);
      return std::unexpected(std::move(e));
    }
    sqlite3_finalize(stmt);
    if (next == p) break;
    p = next;
  }
  return ok();
}

Result<void> Connection::set_pragma(std::string_view name, std::string_view value) {
  std::string sql = "PRAGMA " + std::string(name) + "=" + sql_text_literal(value);
  // Not cached: pragma texts may carry a passphrase.
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  std::fill(sql.begin(), sql.end(), '\0');
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  if (stmt) {
    rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(sqlite_error(db_, rc));
  }
  if (name == "query_only") query_only_ = value == "1";
  return ok();
}

Result<void> Connection::set_query_only(bool on) {
  if (query_only_ == on) return ok();
  query_only_.reset();
  AV_CHECK(set_pragma("query_only", on ? "1" : "0"));
  query_only_ = on;
  return ok();
}

bool Connection::is_watched(const char* table) const {
  if (!table) return false;
  for (const auto& t : watched_)
    if (t == table) return true;
  return false;
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

int Connection::kept_index(const char* table) const {
  if (!table) return -1;
  for (size_t i = 0; i < kept_.size(); ++i)
    if (kept_[i].name == table) return static_cast<int>(i);
  return -1;
}

// Sorts one write reported by the authorizer. Bit i of the masks stands for kept_[i], so the third
// table has bit 4, and 32 tables fit. A null column means the whole row is written.
void Connection::note_kept_write(const char* table, const char* column) {
  const int i = kept_index(table);
  if (i < 0) return;
  const uint32_t bit = 1u << i;
  if (column) {
    for (const auto& c : kept_[static_cast<size_t>(i)].unread)
      if (c == column) {
        preparing_unread_writes_ |= bit;
        return;
      }
  }
  preparing_writes_ |= bit;
}

namespace {
// Shared by all connections, so no two renewals get the same number. Relaxed order is enough, as
// only the uniqueness of the number matters.
std::atomic<uint64_t> g_next_kept_version{1};
}  // namespace

void Connection::schema_changes() {
  watched_written_ = true;
  renew_kept_versions();
  // What a statement prepared before writes may change with the schema (a new trigger, say):
  // from here it counts as writing every column.
  for (auto& [text, cached] : cache_) cached.unread_only = 0;
}

// Gives one kept table a new number or, when the index is negative, gives them all the same new
// one.
void Connection::renew_kept_versions(int index) {
  const uint64_t next = g_next_kept_version.fetch_add(1, std::memory_order_relaxed);
  if (index >= 0) {
    kept_versions_[static_cast<size_t>(index)] = next;
    return;
  }
  for (auto& v : kept_versions_) v = next;
}

// Equal results for the same tables mean their kept reads still stand. With versions 5 and 9 and
// mask 3 the result is 9; a write to the first table might give it 10, and the result becomes 10.
// Outside a transaction there is no answer, as another connection could write between two reads.
std::optional<uint64_t> Connection::kept_reads_version(uint32_t tables) const {
  if (kept_versions_.empty() || !in_transaction()) return std::nullopt;
  // Numbers only grow: the largest of the tables' changes whenever one of them does.
  uint64_t version = 0;
  for (size_t i = 0; i < kept_versions_.size(); ++i)
    if (tables & (1u << i)) version = std::max(version, kept_versions_[i]);
  return version;
}

void Connection::watch_tables(std::vector<std::string> tables, std::vector<KeptTable> kept) {
  watched_ = std::move(tables);
  kept_ = std::move(kept);
  kept_versions_.assign(kept_.size(), 0);
  renew_kept_versions();
  // The hooks keep a raw pointer to this object, so it must stay at the same address while the
  // SQLite handle is open.
  sqlite3_update_hook(
      db_,
      [](void* self, int, const char*, const char* table, sqlite3_int64) {
        auto* c = static_cast<Connection*>(self);
        if (c->is_watched(table)) c->watched_written_ = true;
        // A statement known to change only unread columns there (found as it was
        // prepared, its triggers' steps included) leaves the kept reads standing.
        if (int i = c->kept_index(table); i >= 0 && !(c->stepping_unread_only_ & (1u << i)))
          c->renew_kept_versions(i);
      },
      this);
  // The transaction ends: other connections may write before the next one.
  sqlite3_commit_hook(
      db_,
      [](void* self) {
        static_cast<Connection*>(self)->renew_kept_versions();
        // Zero lets the commit go ahead; any other value would turn it into a rollback.
        return 0;
      },
      this);
  sqlite3_rollback_hook(
      db_, [](void* self) { static_cast<Connection*>(self)->renew_kept_versions(); }, this);
  // Called as each statement is prepared. A DELETE without WHERE clears the table without
  // calling the update hook; answering SQLITE_IGNORE for it makes SQLite delete row by row
  // instead (the rows still go). A DROP TABLE asks the same right next, and must get it.
  // A change of the schema (the migrations) counts as a write, whatever it names.
  sqlite3_set_authorizer(
      db_,
      [](void* self, int action, const char* table, const char* arg, const char*, const char*) {
        auto* c = static_cast<Connection*>(self);
        switch (action) {
          case SQLITE_DROP_TABLE:
          case SQLITE_DROP_TEMP_TABLE:
            c->dropping_ = true;
            c->schema_changes();
            return SQLITE_OK;
          case SQLITE_DELETE:
            // The flag is used up here, so only the DELETE that belongs to the drop skips the
            // row-by-row answer.
            if (std::exchange(c->dropping_, false)) return SQLITE_OK;
            c->note_kept_write(table, nullptr);
            return c->is_watched(table) || c->kept_index(table) >= 0 ? SQLITE_IGNORE : SQLITE_OK;
          case SQLITE_INSERT:
            c->note_kept_write(table, nullptr);
            return SQLITE_OK;
          case SQLITE_UPDATE:
            // For an update, arg is the column name, and SQLite asks once for each column set, so
            // a statement can mark both masks.
            c->note_kept_write(table, arg);
            return SQLITE_OK;
          case SQLITE_CREATE_TABLE:
          case SQLITE_CREATE_TEMP_TABLE:
          case SQLITE_ALTER_TABLE:
          case SQLITE_CREATE_TRIGGER:
          case SQLITE_CREATE_TEMP_TRIGGER:
          case SQLITE_DROP_TRIGGER:
          case SQLITE_DROP_TEMP_TRIGGER:
          case SQLITE_CREATE_VIEW:
          case SQLITE_CREATE_TEMP_VIEW:
          case SQLITE_DROP_VIEW:
          case SQLITE_DROP_TEMP_VIEW:
            c->schema_changes();
            return SQLITE_OK;
          case SQLITE_SAVEPOINT:
            // For a savepoint, the first argument is the operation.
            if (table && std::string_view(table) == "ROLLBACK") {
              // Rolling back to a savepoint restores rows without calling the update hook. The
              // authorizer runs at compile time only, so the statement must stay out of the cache:
              // each use is then compiled again and renews the versions.
              c->uncacheable_ = true;
              c->renew_kept_versions();
            }
            return SQLITE_OK;
          default:
            return SQLITE_OK;
        }
      },
      this);
}

// Doubling the quote is the only escape an SQL text literal needs: it's becomes 'it''s'.
std::string sql_text_literal(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace avelin
