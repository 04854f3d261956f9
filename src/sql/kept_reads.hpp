// Reads of the kept tables answered again, without a statement, for as long as nothing they
// read may have changed: inside one write transaction, while `Sql::kept_reads_version` stays
// the same. A run of received mail stored in one transaction reads the same sender's and
// chat's rows for every mail. One per call site and thread:
//
//   static thread_local KeptReads<ContactId, Columns> kept(Pool::kKeptContacts);
//   return kept.get(ctx.sql, id, [&] { return read_columns(ctx, id); });
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "sql/sql.hpp"

namespace avelin {

template <class Key, class Value, size_t N = 4>
class KeptReads {
 public:
  // `tables`: the kept tables the reads read (`Pool::Kept` bits).
  explicit KeptReads(uint32_t tables) : tables_(tables) {}

  // What `read()` gave for `key` in this stretch of the transaction, else `read()`; only
  // what only reads the kept tables may go through here.
  template <class Read>
  Result<Value> get(const Sql& sql, const Key& key, Read&& read) {
    const std::optional<uint64_t> before = sql.kept_reads_version(tables_);
    if (before)
      for (const auto& e : entries_)
        if (e && e->version == *before && e->key == key) return e->value;
    Result<Value> r = read();
    // Kept when the read ran inside the transaction (perhaps beginning it) and nothing
    // changed the version meanwhile.
    const std::optional<uint64_t> after = sql.kept_reads_version(tables_);
    if (r && after && (!before || *before == *after)) {
      entries_[next_].emplace(Entry{*after, key, *r});
      next_ = (next_ + 1) % N;
    }
    return r;
  }

 private:
  struct Entry {
    uint64_t version;
    Key key;
    Value value;
  };
  uint32_t tables_;
  std::array<std::optional<Entry>, N> entries_{};
  size_t next_ = 0;
};

}  // namespace avelin
