#include "message/param_timestamp.hpp"

#include <string>

#include "base/text.hpp"
#include "context/context.hpp"

namespace avelin {

namespace {

Result<bool> update_row(Context& ctx, const char* select, const char* update, uint32_t id,
                        char key, int64_t timestamp) {
  return ctx.sql.transaction([&](Connection& c) -> Result<bool> {
    AV_TRY(std::string text,
           c.query_row(select, {id}, [](const Row& r) { return r.get<std::string>(0); }));
    // An empty column (a new chat or contact) has no parameters yet; a malformed one
    // stays as it is.
    Params params;
    if (!text.empty()) {
      AV_TRY(params, Params::from_str(text));
    }
    if (!update_param_timestamp(params, key, timestamp)) return false;
    // The same time again leaves the text as it is: nothing to write.
    std::string updated = params.to_string();
    if (updated != text) AV_CHECK(c.execute(update, {updated, id}));
    return true;
  });
}

}  // namespace

bool update_param_timestamp(Params& params, char key, int64_t timestamp) {
  int64_t stored = 0;
  if (auto v = params.get(key)) stored = text::parse_int<int64_t>(*v).value_or(0);
  if (timestamp < stored) return false;
  params.set(key, text::int_text(timestamp));
  return true;
}

Result<bool> update_chat_param_timestamp(Context& ctx, ChatId chat_id, char key,
                                         int64_t timestamp) {
  return update_row(ctx, "SELECT param FROM chats WHERE id=?",
                    "UPDATE chats SET param=? WHERE id=?", id_value(chat_id), key, timestamp);
}

Result<bool> update_contact_param_timestamp(Context& ctx, ContactId contact_id, char key,
                                            int64_t timestamp) {
  return update_row(ctx, "SELECT param FROM contacts WHERE id=?",
                    "UPDATE contacts SET param=? WHERE id=?", id_value(contact_id), key, timestamp);
}

}  // namespace avelin
