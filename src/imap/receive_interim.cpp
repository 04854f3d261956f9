#include "imap/receive_interim.hpp"

#include <mutex>

#include "contact/contact.hpp"
#include "context/context.hpp"
#include "imap/imap.hpp"

namespace avelin::interim {

namespace {
std::mutex hook_lock;
ReceiveImf& hook() {
  static ReceiveImf f;
  return f;
}

// The ids of a References or In-Reply-To value, without angle brackets.
std::vector<std::string> message_ids(std::string_view v) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\r' || v[i] == '\n' || v[i] == ',')) ++i;
    size_t j = i;
    while (j < v.size() && v[j] != ' ' && v[j] != '\t' && v[j] != '\r' && v[j] != '\n' && v[j] != ',') ++j;
    std::string_view id = v.substr(i, j - i);
    if (id.size() > 1 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    if (!id.empty()) out.emplace_back(id);
    i = j;
  }
  return out;
}
}  // namespace

void set_receive_imf_for_tests(ReceiveImf f) {
  std::lock_guard g(hook_lock);
  hook() = std::move(f);
}

Result<std::optional<ReceivedMessage>> receive_imf(Context& ctx, std::string_view rfc724_mid,
                                                   std::span<const uint8_t> data, bool seen,
                                                   std::optional<uint32_t> partial_size) {
  ReceiveImf f;
  {
    std::lock_guard g(hook_lock);
    f = hook();
  }
  if (!f) return std::optional<ReceivedMessage>();
  return f(ctx, rfc724_mid, data, seen, partial_size);
}

Result<std::optional<ParentMessage>> find_parent_message_in_headers(
    const Context& ctx, const std::vector<mime::Header>& headers) {
  std::vector<std::string> ids;
  for (std::string_view name : {"in-reply-to", "references"}) {
    if (const auto* h = mime::find_header(headers, name)) {
      auto more = message_ids(h->value());
      // The last reference is the direct parent.
      ids.insert(ids.end(), more.rbegin(), more.rend());
    }
  }
  for (const auto& id : ids) {
    AV_TRY(auto row, ctx.sql.query_optional_row(
                         "SELECT id, chat_id, msgrmsg FROM msgs WHERE rfc724_mid=? ORDER BY id DESC LIMIT 1",
                         {id}, [](const Row& r) -> Result<ParentMessage> {
                           AV_TRY(int64_t mid, r.get<int64_t>(0));
                           AV_TRY(int64_t chat, r.get<int64_t>(1));
                           AV_TRY(int64_t m, r.get<int64_t>(2));
                           return ParentMessage{static_cast<MsgId>(mid), static_cast<ChatId>(chat), m};
                         }));
    if (row) return row;
  }
  return std::optional<ParentMessage>();
}

Result<std::optional<SenderContact>> lookup_contact_for_from(Context& ctx, std::string_view addr) {
  auto parsed = ContactAddress::parse(addr);
  if (!parsed) return std::optional<SenderContact>();
  // A known address-contact is read without a write transaction.
  AV_TRY(auto known, ctx.sql.query_optional_row(
                         "SELECT id, blocked, origin FROM contacts WHERE addr=? AND fingerprint='' "
                         "AND id>9 ORDER BY id LIMIT 1",
                         {addr}, [](const Row& r) -> Result<SenderContact> {
                           AV_TRY(int64_t id, r.get<int64_t>(0));
                           AV_TRY(int64_t b, r.get<int64_t>(1));
                           AV_TRY(int64_t o, r.get<int64_t>(2));
                           return SenderContact{static_cast<ContactId>(id), b != 0, o};
                         }));
  if (known) return known;
  AV_TRY(auto added, Contact::add_or_lookup(ctx, "", *parsed, Origin::IncomingFrom));
  AV_TRY(auto row, ctx.sql.query_row("SELECT blocked, origin FROM contacts WHERE id=?", {added.id},
                                     [](const Row& r) -> Result<std::pair<int64_t, int64_t>> {
                                       AV_TRY(int64_t b, r.get<int64_t>(0));
                                       AV_TRY(int64_t o, r.get<int64_t>(1));
                                       return std::pair{b, o};
                                     }));
  return std::optional<SenderContact>(SenderContact{added.id, row.first != 0, row.second});
}

}  // namespace avelin::interim
