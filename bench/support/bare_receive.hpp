// The bare side of the receiving benchmarks: the work that storing a chat mail cannot
// avoid, done directly on the same bytes. The MIME parse (outer and, when encrypted,
// inner), the decryption with the check of the sender's signature, and one plain row
// insert per mail into an account of the same schema, one transaction per mail or per run of
// 64 mails as the pipeline's own side commits.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "e2ee/key.hpp"
#include "mime/parser.hpp"

namespace avelin::bench {

// Keys of an encrypted run: the receiver's secret keys and the sender's public key.
struct BareKeys {
  std::vector<SecretKey> keyring;
  std::vector<PublicKey> signers;
};

// The text of one mail's row, the bare way, from its parsed form (bare_text_of) or its
// bytes; aborts on any failure, which would make the comparison meaningless.
inline std::string bare_text_of(const mime::Part& parsed, const BareKeys* keys = nullptr) {
  static const std::vector<std::string> no_secrets;
  const mime::Part* outer = &parsed;
  std::string text;
  if (keys) {
    auto dec = decrypt_message_part(*outer, keys->keyring, no_secrets);
    if (!dec || !*dec) std::abort();
    if (valid_signature_fingerprints(**dec, keys->signers).empty()) std::abort();
    const auto& data = (**dec).data;
    auto inner = mime::parse({reinterpret_cast<const char*>(data.data()), data.size()});
    if (!inner) std::abort();
    auto body = inner->bytes();
    if (body) text.assign(body->begin(), body->end());
  } else {
    auto body = outer->bytes();
    if (body) text.assign(body->begin(), body->end());
  }
  return text;
}

inline std::string bare_text(std::string_view mail, const BareKeys* keys = nullptr) {
  auto outer = mime::parse(mail);
  if (!outer) std::abort();
  return bare_text_of(*outer, keys);
}

inline constexpr const char* kBareInsert =
    "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
    "VALUES (?, 10, 10, 1, ?, 10, 10, ?)";

// Stores one mail the bare way as row `n`, in a transaction of its own.
inline void bare_receive(Context& ctx, std::string_view mail, int64_t n, const BareKeys* keys = nullptr) {
  auto row = ctx.sql.execute(kBareInsert, {"m" + std::to_string(n) + "@example.net", n, bare_text(mail, keys)});
  if (!row) std::abort();
}

// Mails stored the bare way in runs of 64, one transaction a run, as the pipeline stores the
// runs the fetch loop hands it: rows numbered from 0 in the order added. flush() stores what
// is left of the last run.
class BareRunStore {
 public:
  static constexpr size_t kRun = 64;
  explicit BareRunStore(Context& ctx, const BareKeys* keys = nullptr) : ctx_(ctx), keys_(keys) {}
  void add(std::string_view mail) {
    texts_.push_back(bare_text(mail, keys_));
    if (texts_.size() == kRun) flush();
  }
  void flush() {
    if (texts_.empty()) return;
    auto r = ctx_.sql.transaction([&](Connection& c) -> Result<void> {
      for (auto& text : texts_) {
        AV_CHECK(c.execute(kBareInsert, {"m" + std::to_string(stored_) + "@example.net", stored_, std::move(text)}));
        ++stored_;
      }
      return ok();
    });
    if (!r) std::abort();
    texts_.clear();
  }
  int64_t stored() const { return stored_; }

 private:
  Context& ctx_;
  const BareKeys* keys_;
  std::vector<std::string> texts_;
  int64_t stored_ = 0;
};

}  // namespace avelin::bench
