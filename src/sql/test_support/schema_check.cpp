#include "sql/test_support/schema_check.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "base/text.hpp"
#include "sql/sql.hpp"

namespace avelin::testing {

namespace {

struct ExpectedColumn {
  const char* name;
  const char* type;
  // Searched by keyword after upper-casing, for example "NOT NULL DEFAULT 0". A column without
  // constraints needs an empty string here, since a null pointer cannot become a std::string.
  const char* constraint;
};
struct ExpectedIndex {
  const char* name;
  // Column names separated by commas, each with an optional " COLLATE name", then an optional "
  // WHERE condition" whose keyword must be in capitals.
  const char* columns;
};
struct ExpectedTable {
  const char* name;
  bool strict;
  std::vector<ExpectedColumn> columns;
  // Searched exactly as written, so the keywords must be in capitals with one space before the
  // parenthesis: "PRIMARY KEY (", "UNIQUE (", "FOREIGN KEY (".
  const char* table_constraints;
  std::vector<ExpectedIndex> indexes;
};

// The include file supplies the initialisers, so the order of the fields in the three structs
// above must match it. The list is built once, on the first call.
const std::vector<ExpectedTable>& expected() {
  static const std::vector<ExpectedTable> tables = {
#include "sql/migrations/newest_layout.inc"
  };
  return tables;
}

std::string upper(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Folds each run of whitespace into one space. A space is written only when another character
// follows, which drops leading and trailing ones: "  id \n INTEGER " becomes "id INTEGER".
std::string squeeze(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The column definitions of a CREATE TABLE text, comments removed, by column name.
std::map<std::string, std::string> column_definitions(const std::string& create) {
  std::string s;
  for (size_t i = 0; i < create.size(); ++i) {
    // Comments go first because a comma or parenthesis inside one would upset the splitting below.
    // A space takes the comment's place so that the words around it do not run together.
    if (create.compare(i, 2, "--") == 0) {
      while (i < create.size() && create[i] != '\n')
        ++i;
      s += ' ';
      continue;
    }
    s += create[i];
  }
  // The body lies between the first opening and the last closing parenthesis, which leaves out
  // table options such as STRICT that follow it.
  auto open = s.find('(');
  auto close = s.rfind(')');
  std::string body = s.substr(open + 1, close - open - 1);
  std::map<std::string, std::string> out;
  int depth = 0;
  std::string cur;
  // The first word becomes the key with its case kept, while the stored definition is upper-cased
  // for keyword searches. Table-level constraints land here too, under words like "FOREIGN";
  // lookups go by column name.
  auto flush = [&] {
    std::string d = squeeze(cur);
    cur.clear();
    auto sp = d.find(' ');
    std::string name = d.substr(0, sp);
    out[name] = upper(d);
  };
  for (char c : body) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // Only commas outside nested parentheses separate definitions: "a INTEGER, UNIQUE (a, b)"
    // gives two pieces, not three.
    if (c == ',' && depth == 0) {
      flush();
      continue;
    }
    cur += c;
  }
  // No comma follows the last definition, so it has to be stored here.
  flush();
  return out;
}

// Pieces are trimmed, so "a,b" and "a , b" both give "a" and "b". Blank text gives an empty list.
std::vector<std::string> split_list(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ',') {
      out.push_back(std::string(text::trim_ascii(cur)));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!text::trim_ascii(cur).empty()) out.push_back(std::string(text::trim_ascii(cur)));
  return out;
}

// Takes the text from the first "(" at or after `from` up to the next ")", without matching nested
// pairs. Callers must pass text in which such a pair follows.
std::string inside_parens(std::string_view s, size_t from = 0) {
  auto a = s.find('(', from);
  auto b = s.find(')', a);
  return std::string(s.substr(a + 1, b - a - 1));
}

// A failed query turns into a default value, an empty list or an empty optional, and the
// comparison carries on with that.
template <class T>
T schema_must(Result<T> r) {
  if (!r) return T{};
  return std::move(*r);
}

}  // namespace

std::vector<std::string> schema_differences(Sql& sql, bool key_contacts_map) {
  std::vector<std::string> diffs;
  auto text2 = [](const Row& r) -> Result<std::pair<std::string, std::string>> {
    AV_TRY(auto a, r.get<std::string>(0));
    AV_TRY(auto b, r.get<std::optional<std::string>>(1));
    return std::pair{a, b.value_or("")};
  };
  auto tables = schema_must(sql.query_list(
      "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", {},
      text2));
  std::map<std::string, std::string> actual(tables.begin(), tables.end());

  std::set<std::string> expected_names;
  for (const auto& t : expected()) {
    std::string name = t.name;
    // Skipped before its name is recorded, so a database that has this table although the caller
    // does not expect it gets an "unexpected table" line at the end.
    if (name == "key_contacts_map" && !key_contacts_map) continue;
    expected_names.insert(name);
    auto it = actual.find(name);
    if (it == actual.end()) {
      diffs.push_back("missing table " + name);
      continue;
    }
    auto defs = column_definitions(it->second);
    auto strict = schema_must(
        sql.query_value<int64_t>("SELECT strict FROM pragma_table_list WHERE name=?", {name}));
    if ((strict.value_or(0) != 0) != t.strict) diffs.push_back(name + ": STRICT differs");

    struct Col {
      std::string name, type;
      bool notnull;
      std::optional<std::string> dflt;
      // Position within the primary key counted from 1, or 0 for a column outside it.
      int64_t pk;
    };
    auto cols = schema_must(
        sql.query_list("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo(?)",
                       {name}, [](const Row& r) -> Result<Col> {
                         Col c;
                         AV_TRY(c.name, r.get<std::string>(0));
                         AV_TRY(c.type, r.get<std::string>(1));
                         AV_TRY(c.notnull, r.get<bool>(2));
                         AV_TRY(c.dflt, r.get<std::optional<std::string>>(3));
                         AV_TRY(c.pk, r.get<int64_t>(4));
                         return c;
                       }));
    std::string cons = t.table_constraints;
    std::vector<std::string> table_pk;
    if (auto p = cons.find("PRIMARY KEY ("); p != std::string::npos)
      table_pk = split_list(inside_parens(cons, p));

    if (cols.size() != t.columns.size())
      diffs.push_back(name + ": " + std::to_string(cols.size()) + " columns, expected " +
                      std::to_string(t.columns.size()));
    // Columns are compared by position, over the shorter of the two lists when the counts differ.
    for (size_t i = 0; i < std::min(cols.size(), t.columns.size()); ++i) {
      const auto& e = t.columns[i];
      const auto& a = cols[i];
      std::string where = name + "." + e.name + ": ";
      // After a name mismatch the other checks would compare unrelated columns, so they are
      // skipped. One column inserted in the middle therefore shifts those after it and gives a
      // line for each.
      if (a.name != e.name) {
        diffs.push_back(where + "column " + std::to_string(i) + " is " + a.name);
        continue;
      }
      if (upper(a.type) != upper(e.type)) diffs.push_back(where + "type " + a.type);
      std::string c = upper(e.constraint);
      bool notnull = c.find("NOT NULL") != std::string::npos;
      // STRICT tables make their primary key columns NOT NULL implicitly, except a rowid alias.
      bool rowid_alias = upper(e.type) == "INTEGER" && c.find("PRIMARY KEY") != std::string::npos;
      // In a STRICT table "TEXT" with "PRIMARY KEY" is thus expected to be NOT NULL even if the
      // layout does not say so, while "INTEGER" with "PRIMARY KEY" is not.
      if (t.strict && !rowid_alias &&
          (c.find("PRIMARY KEY") != std::string::npos ||
           std::find(table_pk.begin(), table_pk.end(), e.name) != table_pk.end()))
        notnull = true;
      if (a.notnull != notnull) diffs.push_back(where + "NOT NULL differs");
      std::optional<std::string> dflt;
      if (auto p = c.find("DEFAULT "); p != std::string::npos) {
        // Upper-casing keeps the length, so the offset found in `c` also fits the original text,
        // whose case matters for the value. In "NOT NULL DEFAULT 0" the match is at 9, and 9 + 8 =
        // 17 is where "0" starts.
        auto rest = std::string(e.constraint).substr(p + 8);
        dflt = rest.substr(0, rest.find(' '));
      }
      if (a.dflt != dflt) diffs.push_back(where + "default " + a.dflt.value_or("none"));
      int64_t pk = 0;
      if (c.find("PRIMARY KEY") != std::string::npos) pk = 1;
      for (size_t k = 0; k < table_pk.size(); ++k)
        if (table_pk[k] == e.name) pk = static_cast<int64_t>(k + 1);
      if (a.pk != pk) diffs.push_back(where + "primary key position " + std::to_string(a.pk));
      const std::string& def = defs[e.name];
      for (const char* word : {"AUTOINCREMENT", "COLLATE NOCASE"}) {
        bool want = c.find(word) != std::string::npos;
        bool have = def.find(word) != std::string::npos;
        if (want != have) diffs.push_back(where + word + " differs");
      }
    }

    // Unique constraints: column-level ones and table-level UNIQUE (...).
    struct Idx {
      // SQLite's origin codes: "c" for CREATE INDEX, "u" for a UNIQUE constraint, "pk" for a
      // primary key.
      std::string name, origin;
      bool unique;
    };
    auto idx =
        schema_must(sql.query_list("SELECT name, origin, \"unique\" FROM pragma_index_list(?)",
                                   {name}, [](const Row& r) -> Result<Idx> {
                                     Idx i;
                                     AV_TRY(i.name, r.get<std::string>(0));
                                     AV_TRY(i.origin, r.get<std::string>(1));
                                     AV_TRY(i.unique, r.get<bool>(2));
                                     return i;
                                   }));
    auto index_columns = [&](const std::string& index) {
      auto cs = schema_must(
          sql.query_list("SELECT name, coll FROM pragma_index_xinfo(?) WHERE key=1 ORDER BY seqno",
                         {index}, [](const Row& r) -> Result<std::string> {
                           AV_TRY(auto n, r.get<std::string>(0));
                           AV_TRY(auto coll, r.get<std::string>(1));
                           if (coll != "BINARY") n += " COLLATE " + coll;
                           return n;
                         }));
      std::string out;
      for (const auto& s : cs)
        out += (out.empty() ? "" : ", ") + s;
      return out;
    };
    std::vector<std::string> wanted_unique;
    for (const auto& e : t.columns)
      if (upper(e.constraint).find("UNIQUE") != std::string::npos) wanted_unique.push_back(e.name);
    for (size_t p = cons.find("UNIQUE ("); p != std::string::npos;
         p = cons.find("UNIQUE (", p + 1)) {
      // Splitting and joining again evens out the spacing, so "UNIQUE (a,b)" becomes "a, b", the
      // form built from the actual indexes below.
      auto cols_text = split_list(inside_parens(cons, p));
      std::string joined;
      for (const auto& s : cols_text)
        joined += (joined.empty() ? "" : ", ") + s;
      wanted_unique.push_back(joined);
    }
    std::set<std::string> have_unique;
    for (const auto& i : idx) {
      if (i.unique && (i.origin == "u" || i.origin == "pk")) {
        auto cs = index_columns(i.name);
        // A NOCASE column keeps its collation in its unique index.
        std::string plain;
        for (const auto& part : split_list(cs)) {
          // Cuts the part at its first space, turning "addr COLLATE NOCASE" into "addr".
          std::string p2 = part.substr(0, part.find(' '));
          plain += (plain.empty() ? "" : ", ") + p2;
        }
        have_unique.insert(plain);
      }
    }
    for (const auto& u : wanted_unique)
      if (!have_unique.contains(u)) diffs.push_back(name + ": no UNIQUE (" + u + ")");

    // Foreign keys.
    std::set<std::string> want_fk, have_fk;
    for (size_t p = cons.find("FOREIGN KEY ("); p != std::string::npos;
         p = cons.find("FOREIGN KEY (", p + 1)) {
      std::string from = inside_parens(cons, p);
      // 11 is the length of "REFERENCES ". The table name ends at the next space, so the layout
      // needs one before the parenthesis: "FOREIGN KEY (a) REFERENCES t (id) ON DELETE CASCADE"
      // becomes "a>t.id CASCADE".
      auto ref = cons.find("REFERENCES ", p) + 11;
      std::string table = cons.substr(ref, cons.find(' ', ref) - ref);
      std::string to = inside_parens(cons, ref);
      std::string on_delete =
          cons.find("ON DELETE CASCADE", p) != std::string::npos ? "CASCADE" : "NO ACTION";
      want_fk.insert(from + ">" + table + "." + to + " " + on_delete);
    }
    auto fks = schema_must(sql.query_list(
        "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?)", {name},
        [](const Row& r) -> Result<std::string> {
          AV_TRY(auto f, r.get<std::string>(0));
          AV_TRY(auto tb, r.get<std::string>(1));
          AV_TRY(auto to, r.get<std::string>(2));
          AV_TRY(auto od, r.get<std::string>(3));
          return f + ">" + tb + "." + to + " " + od;
        }));
    // Held as sets, so the order in which the keys are declared or listed does not matter.
    have_fk.insert(fks.begin(), fks.end());
    if (want_fk != have_fk) diffs.push_back(name + ": foreign keys differ");

    // Named indexes. An index on a NOCASE column takes the column's collation, so the
    // collation is compared only where it differs from the column's own.
    std::set<std::string> nocase_columns;
    for (const auto& e : t.columns)
      if (upper(e.constraint).find("COLLATE NOCASE") != std::string::npos)
        nocase_columns.insert(e.name);
    // Used on both sides: if addr is a NOCASE column, "addr COLLATE NOCASE, id" and "addr, id"
    // both come out as "addr, id". A collation on any other column stays and must match.
    auto normal = [&](const std::string& cols) {
      std::string out;
      for (auto part : split_list(cols)) {
        auto sp = part.find(' ');
        if (sp != std::string::npos && nocase_columns.contains(part.substr(0, sp)) &&
            part.substr(sp) == " COLLATE NOCASE")
          part = part.substr(0, sp);
        out += (out.empty() ? "" : ", ") + part;
      }
      return out;
    };
    // A partial index is written "columns WHERE condition"; the condition is compared with
    // its whitespace folded, as the index's own statement has it.
    auto fold = [](const std::string& text) {
      std::string folded;
      for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
          if (!folded.empty() && folded.back() != ' ') folded += ' ';
        } else {
          folded += c;
        }
      }
      while (!folded.empty() && (folded.back() == ' ' || folded.back() == ';'))
        folded.pop_back();
      return folded;
    };
    auto with_condition = [&](const std::string& cols, const std::string& cond) {
      const std::string folded = fold(cond);
      return normal(cols) + (folded.empty() ? "" : " WHERE " + folded);
    };
    auto condition_of = [&](const std::string& index) {
      auto stmt = schema_must(sql.query_value<std::string>(
          "SELECT sql FROM sqlite_master WHERE type='index' AND name=?", {index}));
      const std::string text = fold(stmt.value_or(""));
      // The keyword is found in an upper-cased copy, so its case in the statement is free, while
      // the condition is cut from the original text with its case kept. An index without a
      // condition gives an empty string.
      const auto at = upper(text).rfind(" WHERE ");
      return at == std::string::npos ? std::string() : text.substr(at + 7);
    };
    std::map<std::string, std::string> want_idx, have_idx;
    for (const auto& i : t.indexes) {
      const std::string cols = i.columns;
      const auto at = cols.find(" WHERE ");
      want_idx[i.name] = at == std::string::npos
                             ? normal(cols)
                             : with_condition(cols.substr(0, at), cols.substr(at + 7));
    }
    // Only indexes made by CREATE INDEX belong here; those behind constraints were handled above.
    for (const auto& i : idx)
      if (i.origin == "c")
        have_idx[i.name] = with_condition(index_columns(i.name), condition_of(i.name));
    for (const auto& [n, c] : want_idx) {
      auto h = have_idx.find(n);
      if (h == have_idx.end()) {
        diffs.push_back(name + ": missing index " + n);
      } else if (h->second != c) {
        diffs.push_back(name + ": index " + n + " on (" + h->second + "), expected (" + c + ")");
      }
    }
    for (const auto& [n, c] : have_idx)
      if (!want_idx.contains(n)) diffs.push_back(name + ": unexpected index " + n);
  }
  // Names of missing tables are in the expected set as well, so this loop reports only tables that
  // the layout does not have or the caller ruled out.
  for (const auto& [n, s] : actual)
    if (!expected_names.contains(n)) diffs.push_back("unexpected table " + n);
  return diffs;
}

}  // namespace avelin::testing
