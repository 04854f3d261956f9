// One SQLite connection of the pool, with its statements prepared once and kept, and the
// typed values that statements take and rows give.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ids/ids.hpp"

// SQLite's handles, declared here so that users of the database layer need not include
// sqlite3.h.
struct sqlite3;
struct sqlite3_stmt;

namespace avelin {

// A parameter value. It refers to the caller's text and bytes without copying them: values
// live for one synchronous call.
class SqlValue {
 public:
  enum class Kind { Null, Integer, Real, Text, Blob };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  SqlValue(std::nullopt_t) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      SqlValue(T v)
      : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  // Row ids bind as their number.
  template <RowId T>
  SqlValue(T v) : kind_(Kind::Integer), i_(id_value(v)) {}
  SqlValue(bool v) : kind_(Kind::Integer), i_(v ? 1 : 0) {}
  SqlValue(double v) : kind_(Kind::Real), d_(v) {}
  SqlValue(std::string_view v) : kind_(Kind::Text), s_(v) {}
  SqlValue(const std::string& v) : kind_(Kind::Text), s_(v) {}
  SqlValue(const char* v) : kind_(Kind::Text), s_(v) {}
  SqlValue(std::span<const uint8_t> v) : kind_(Kind::Blob), b_(v) {}
  SqlValue(const std::vector<uint8_t>& v) : kind_(Kind::Blob), b_(v) {}
  template <class T>
  SqlValue(const std::optional<T>& v) : SqlValue() {
    if (v) *this = SqlValue(*v);
  }

  int bind(sqlite3_stmt* stmt, int index) const;

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string_view s_;
  std::span<const uint8_t> b_;
};

using SqlValues = std::initializer_list<SqlValue>;

// SQLite's error of a connection, its message unchanged.
Error sqlite_error(sqlite3* db, int rc);

// One row of a running statement; columns by index from 0.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  template <class T>
  Result<T> get(int index) const;

  int column_count() const;
  sqlite3_stmt* raw() const { return stmt_; }
  // The column's text where the statement holds it, without the copy get<std::string> makes;
  // valid until the statement steps or ends. None when the column holds no text.
  std::optional<std::string_view> text_view(int index) const;

  // The error for a value of another kind than asked for.
  Error invalid_type(int index) const;
  Result<void> check_index(int index) const {
    if (index_ok(index)) [[likely]]
      return {};
    return std::unexpected(invalid_index(index));
  }

 private:
  // The count of columns is asked once per row, not once per value read.
  bool index_ok(int index) const {
    if (columns_ < 0) columns_ = column_count();
    return index >= 0 && index < columns_;
  }
  Error invalid_index(int index) const;
  // The column's storage class (numbered as SQLite numbers them), and its value read
  // without conversion.
  enum class ColumnType { Integer = 1, Float, Text, Blob, Null };
  ColumnType column_type(int index) const;
  // An integer column's value into `out`, its kind and value looked up once; false for a
  // value of another kind.
  bool column_integer(int index, int64_t& out) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::string_view column_text_view(int index) const;
  std::vector<uint8_t> column_blob(int index) const;

  sqlite3_stmt* stmt_;
  mutable int columns_ = -1;  // not yet asked
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using value_type = T;
};
Error out_of_range(int64_t v, int index);
}  // namespace detail

template <class T>
Result<T> Row::get(int index) const {
  if constexpr (detail::is_optional<T>::value) {
    AV_CHECK(check_index(index));
    if (column_type(index) == ColumnType::Null) return T{};
    AV_TRY(auto v, get<typename detail::is_optional<T>::value_type>(index));
    return T{std::move(v)};
  } else {
    AV_CHECK(check_index(index));
    if constexpr (std::is_same_v<T, bool>) {
      int64_t v = 0;
      if (!column_integer(index, v)) return std::unexpected(invalid_type(index));
      return v != 0;
    } else if constexpr (RowId<T>) {
      AV_TRY(uint32_t v, get<uint32_t>(index));
      return T{v};
    } else if constexpr (std::is_integral_v<T>) {
      int64_t v = 0;
      if (!column_integer(index, v)) return std::unexpected(invalid_type(index));
      if constexpr (!std::is_same_v<T, int64_t>) {
        if (!std::in_range<T>(v)) return std::unexpected(detail::out_of_range(v, index));
      }
      return static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, double>) {
      const ColumnType type = column_type(index);
      if (type != ColumnType::Float) return std::unexpected(invalid_type(index));
      return column_double(index);
    } else if constexpr (std::is_same_v<T, std::string>) {
      const ColumnType type = column_type(index);
      if (type != ColumnType::Text) return std::unexpected(invalid_type(index));
      return column_text(index);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      const ColumnType type = column_type(index);
      if (type != ColumnType::Blob) return std::unexpected(invalid_type(index));
      return column_blob(index);
    } else {
      static_assert(sizeof(T) == 0, "unsupported column type");
    }
  }
}

class Connection;

// A prepared statement lent from the connection's cache; reset when it goes out of scope.
class Statement {
 public:
  // `lent`: the cache entry's flag that it is out, cleared on return; none for a statement
  // of its own, finalized at the end.
  // `unread_only`: the kept tables (bits) of `owner` whose rows it changes only in columns
  // that kept reads never read (see `Connection::KeptTable`).
  Statement(sqlite3_stmt* stmt, bool* lent, Connection* owner = nullptr, uint32_t unread_only = 0)
      : stmt_(stmt), lent_(lent), owner_(owner), unread_only_(unread_only) {}
  Statement(Statement&& o) noexcept
      : stmt_(std::exchange(o.stmt_, nullptr)),
        lent_(o.lent_),
        owner_(o.owner_),
        unread_only_(o.unread_only_) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Checks the number of values and binds them to parameters 1, 2, ...
  Result<void> bind(SqlValues values);
  // One step: true for a row, false at completion, or SQLite's error.
  Result<bool> step();
  // Steps once and expects completion; gives the count of changed rows.
  Result<size_t> run();
  Row row() const { return Row(stmt_); }
  void reset();
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  bool* lent_;
  Connection* owner_;
  uint32_t unread_only_;
};

// Rows of a statement, each passed through a row function as the consumer asks for it.
template <class F>
class MappedRows {
 public:
  using Item = std::invoke_result_t<F&, const Row&>;
  MappedRows(Statement& stmt, F& f) : stmt_(stmt), f_(f) {}
  // The next row's item, or none at the end; a failed step is an error item.
  std::optional<Item> next() {
    if (done_) return std::nullopt;
    auto r = stmt_.step();
    if (!r) {
      done_ = true;
      return Item(std::unexpected(std::move(r).error()));
    }
    if (!*r) {
      done_ = true;
      return std::nullopt;
    }
    return f_(stmt_.row());
  }

 private:
  Statement& stmt_;
  F& f_;
  bool done_ = false;
};

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file, int flags);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const { return db_; }

  // A statement from the cache, prepared on first use. Text after the first statement may
  // hold only blanks, comments and semicolons.
  Result<Statement> prepare(std::string_view sql);
  // Prepares and binds.
  Result<Statement> prepare_bound(std::string_view sql, SqlValues values);

  // Runs one statement to completion; the count of changed rows.
  Result<size_t> execute(std::string_view sql, SqlValues values = {});
  // Runs a script of statements without parameters; rows are ignored.
  Result<void> execute_batch(std::string_view sql);
  // PRAGMA name='value' with the value as a text literal.
  Result<void> set_pragma(std::string_view name, std::string_view value);
  int64_t last_insert_rowid() const;

  template <class F>
  auto query_row(std::string_view sql, SqlValues values, F&& f)
      -> std::invoke_result_t<F&, const Row&> {
    AV_TRY(auto stmt, prepare_bound(sql, values));
    AV_TRY(bool has_row, stmt.step());
    if (!has_row) return fail("Query returned no rows");
    return f(stmt.row());
  }
  template <class F>
  auto query_optional_row(std::string_view sql, SqlValues values, F&& f)
      -> Result<std::optional<typename std::invoke_result_t<F&, const Row&>::value_type>> {
    AV_TRY(auto stmt, prepare_bound(sql, values));
    AV_TRY(bool has_row, stmt.step());
    if (!has_row) return std::nullopt;
    AV_TRY(auto v, f(stmt.row()));
    return std::optional(std::move(v));
  }
  template <class T>
  Result<std::optional<T>> query_value(std::string_view sql, SqlValues values = {}) {
    return query_optional_row(sql, values, [](const Row& r) { return r.get<T>(0); });
  }
  template <class F, class C>
  auto query_map(std::string_view sql, SqlValues values, F&& f, C&& consumer) {
    using Ret = std::invoke_result_t<C&, MappedRows<std::remove_reference_t<F>>&>;
    auto stmt = prepare_bound(sql, values);
    if (!stmt) return Ret(std::unexpected(std::move(stmt).error()));
    MappedRows<std::remove_reference_t<F>> rows(*stmt, f);
    return consumer(rows);
  }
  template <class F>
  auto query_list(std::string_view sql, SqlValues values, F&& f)
      -> Result<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<F&, const Row&>::value_type;
    // Stepped here rather than through MappedRows: each value is moved once, into the list.
    AV_TRY(auto stmt, prepare_bound(sql, values));
    std::vector<T> out;
    for (;;) {
      AV_TRY(bool has_row, stmt.step());
      if (!has_row) return out;
      auto item = f(stmt.row());
      if (!item) return std::unexpected(std::move(item).error());
      out.push_back(std::move(*item));
    }
  }

  // The pool sets query_only on every loan; the mode is tracked so that a loan that finds
  // the connection already in the wanted mode skips the statement.
  Result<void> set_query_only(bool on);
  // The tracked mode; none when unknown.
  std::optional<bool> query_only() const { return query_only_; }

  // A table whose rows a transaction may keep reads of; a change of `unread` columns alone
  // (kept up by triggers for lists) leaves those reads standing, as they never read them.
  struct KeptTable {
    std::string name;
    std::vector<std::string> unread;
  };
  // Notes every row this connection inserts, updates or deletes in one of `tables` (also a
  // DELETE of all rows, which SQLite would otherwise clear without telling), for caches kept
  // over those tables; and, for reads kept inside one transaction (`kept_reads_version`),
  // every change of a row of `kept`. Set before the first statement: it expires the prepared
  // ones.
  void watch_tables(std::vector<std::string> tables, std::vector<KeptTable> kept = {});
  // Inside an explicit transaction of a connection that keeps tables: a number that stays
  // the same for as long as no row of the kept tables in `tables` (bit i for `kept[i]`) may
  // have changed for this connection. It changes with each change of such a row made
  // through it, and for all of them at each commit and rollback (after which other
  // connections may write), at a rollback to a savepoint and at a change of the schema;
  // numbers are never given twice in the process, so a value read with one belongs to this
  // connection and stretch of the transaction alone. None elsewhere.
  std::optional<uint64_t> kept_reads_version(uint32_t tables) const;
  // True when a watched table was written since the last call.
  bool take_watched_write() { return std::exchange(watched_written_, false); }
  bool watched_write_pending() const { return watched_written_; }
  // True inside an explicit transaction.
  bool in_transaction() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  friend class Statement;
  static void give_back(sqlite3_stmt* stmt, bool& lent);
  bool is_watched(const char* table) const;

  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
    bool switches_query_only = false;  // the text may change query_only
    uint32_t unread_only = 0;          // see `Statement`
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Statement texts are the program's constants; the cap only guards against texts built
  // at run time (such as pragmas naming a table).
  static constexpr size_t kMaxCached = 512;
  sqlite3* db_;
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> cache_;
  // The entries last found, by where their text lay: the program's statements are constants
  // that come back from the same place, which spares hashing the whole text again. A text
  // met at such a place is still compared with the entry's before it is taken.
  struct Recent {
    const char* at = nullptr;
    const std::string* text = nullptr;
    Cached* entry = nullptr;
  };
  static constexpr size_t kRecent = 64;
  std::array<Recent, kRecent> recent_{};
  Cached* find_cached(std::string_view sql);
  std::optional<bool> query_only_;
  std::vector<std::string> watched_;
  std::vector<KeptTable> kept_;
  std::vector<uint64_t> kept_versions_;  // one for each of `kept_`
  // The kept tables (bits) the statement being prepared writes, in any column and only in
  // unread ones; and those of the statement being stepped that it writes only in unread ones.
  uint32_t preparing_writes_ = 0, preparing_unread_writes_ = 0, stepping_unread_only_ = 0;
  void note_kept_write(const char* table, const char* column);
  int kept_index(const char* table) const;
  // One table's version, or all of them with -1.
  void renew_kept_versions(int index = -1);
  // A statement that changes the schema is being prepared.
  void schema_changes();
  bool watched_written_ = false;
  bool dropping_ = false;  // a DROP TABLE is being prepared
  // Set while a statement that rolls back to a savepoint is prepared: such a statement is
  // never kept prepared, so that each run of it passes the authorizer, which renews the
  // kept reads' version (the rollback undoes rows without the update hook hearing of it).
  bool uncacheable_ = false;
};

// A text as an SQL literal: between single quotes, each quote inside doubled.
std::string sql_text_literal(std::string_view s);

}  // namespace avelin
