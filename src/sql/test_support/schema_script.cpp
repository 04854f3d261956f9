#include "sql/test_support/schema_script.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "sql/sql.hpp"

namespace avelin::testing {

namespace {

// A column of the current row as an SQL literal that reads back as the same value and type.
std::string literal_of(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(stmt, col));
      std::string s = buf;
      if (s.find_first_of(".eEin") == std::string::npos) s += ".0";
      return s;
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      int n = sqlite3_column_bytes(stmt, col);
      static const char kHex[] = "0123456789ABCDEF";
      std::string s = "X'";
      for (int i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
      }
      return s + "'";
    }
    default: {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      std::string s = "'";
      for (int i = 0, n = sqlite3_column_bytes(stmt, col); i < n; ++i) {
        if (p[i] == '\'') s += '\'';
        s += p[i];
      }
      return s + "'";
    }
  }
}

// Every column of the current row as literals: "(a, b, ...)".
std::string row_literals(const Row& r) {
  std::string s = "(";
  for (int i = 0, n = sqlite3_column_count(r.raw()); i < n; ++i) {
    if (i) s += ", ";
    s += literal_of(r.raw(), i);
  }
  return s + ")";
}

std::string quoted_name(const std::string& name) {
  std::string s = "\"";
  for (char c : name) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}

// A failed read fails the test, naming what was read.
template <class T>
T value_of(Result<T> r, std::string_view what) {
  if (r) return std::move(*r);
  ADD_FAILURE() << what << ": " << r.error().to_string();
  return T{};
}

std::vector<std::string> rows_of(Sql& sql, const std::string& query) {
  return value_of(sql.query_list(query, {},
                                 [](const Row& r) -> Result<std::string> {
                                   return row_literals(r);
                                 }),
                  query);
}

struct SchemaRow {
  std::string type, name, tbl_name, sql;
};

std::vector<SchemaRow> schema_rows(Sql& sql) {
  return value_of(sql.query_list("SELECT type, name, tbl_name, sql FROM sqlite_master "
                                 "ORDER BY rowid",
                                 {},
                                 [](const Row& r) -> Result<SchemaRow> {
                                   SchemaRow s;
                                   AV_TRY(s.type, r.get<std::string>(0));
                                   AV_TRY(s.name, r.get<std::string>(1));
                                   AV_TRY(s.tbl_name, r.get<std::string>(2));
                                   AV_TRY(auto text, r.get<std::optional<std::string>>(3));
                                   s.sql = text.value_or("");
                                   return s;
                                 }),
                  "the schema table");
}

// `into`: the table's name, quoted, and its columns where named.
std::string insert_of(const std::string& into, const std::vector<std::string>& rows) {
  std::string s = "INSERT INTO " + into + " VALUES ";
  for (size_t i = 0; i < rows.size(); ++i)
    s += (i ? ", " : "") + rows[i];
  return s;
}

// `s` as a C++ string literal on one line.
std::string cpp_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> schema_script_of(Sql& sql) {
  std::vector<std::string> out;
  bool sequences = false;
  for (const auto& o : schema_rows(sql)) {
    // SQLite makes its own objects (the counters' table, the indexes of UNIQUE constraints).
    if (o.name.starts_with("sqlite_")) {
      sequences = sequences || o.name == "sqlite_sequence";
      continue;
    }
    out.push_back(o.sql);
    if (o.type != "table") continue;
    auto rows = rows_of(sql, "SELECT * FROM " + quoted_name(o.name) + " ORDER BY rowid");
    if (!rows.empty()) out.push_back(insert_of(quoted_name(o.name), rows));
  }
  if (sequences) {
    // The inserts above have set some already, but a step may have left one higher, or one
    // for a table it filled with no rows, and dropped tables leave gaps in the row ids.
    out.push_back("DELETE FROM sqlite_sequence");
    auto rows = rows_of(sql, "SELECT rowid, name, seq FROM sqlite_sequence ORDER BY rowid");
    if (!rows.empty()) out.push_back(insert_of("sqlite_sequence(rowid, name, seq)", rows));
  }
  return out;
}

std::string schema_script_source(const std::vector<std::string>& statements) {
  std::string out =
      "// The newest schema of a new database with the rows the steps leave in it, one statement\n"
      "// a line. Written by the test NewestSchema.IsWhatTheStepsMake from a database made step\n"
      "// by step; not to be edited by hand.\n";
  for (const auto& s : statements)
    out += cpp_literal(s) + ",\n";
  return out;
}

std::vector<std::string> database_dump(Sql& sql) {
  std::vector<std::string> out;
  std::vector<std::string> tables;
  for (const auto& o : schema_rows(sql)) {
    out.push_back(o.type + " | " + o.name + " | " + o.tbl_name + " | " + o.sql);
    if (o.type == "table") tables.push_back(o.name);
  }
  for (const auto& t : tables) {
    for (const auto& row : rows_of(sql, "SELECT rowid, * FROM " + quoted_name(t) + " ORDER BY rowid"))
      out.push_back(t + " " + row);
  }
  for (const char* pragma : {"auto_vacuum", "page_size", "user_version", "application_id",
                             "encoding", "journal_mode"}) {
    for (const auto& v : rows_of(sql, std::string("PRAGMA ") + pragma))
      out.push_back(std::string(pragma) + " " + v);
  }
  return out;
}

namespace {

// A line with its line breaks shown as escapes, so that one stays one.
std::string one_line(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string line_diff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The longest common subsequence, by the table of its lengths from the ends.
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> len(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      len[i][j] = a[i] == b[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
  std::string out;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      ++i, ++j;
    } else if (j == m || (i < n && len[i + 1][j] >= len[i][j + 1])) {
      out += "- " + one_line(a[i++]) + "\n";
    } else {
      out += "+ " + one_line(b[j++]) + "\n";
    }
  }
  return out;
}

}  // namespace avelin::testing
