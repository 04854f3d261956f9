// The context's write of the own avatar: the image recoded into the blob folder (a file
// already there under its content name is moved).
#include <string_view>

#include "base/base64.hpp"
#include "blob/blob.hpp"
#include "context/context.hpp"

namespace avelin {

Result<std::optional<std::string>> Context::store_selfavatar(std::optional<std::string_view> value,
                                                             bool sync) {
  AV_CHECK(sql.execute("UPDATE contacts SET selfavatar_sent=0;"));
  std::optional<std::string> synced;
  if (value) {
    AV_TRY(std::filesystem::path src, get_abs_path(*this, std::string(*value)));
    AV_TRY(auto blob, BlobObject::create_and_deduplicate(*this, src, src));
    AV_CHECK(selfavatar_recode(blob, *this));
    AV_CHECK(sql.set_raw_config(config_key_name(Config::Selfavatar), blob.as_name()));
    if (sync) {
      AV_TRY(auto bytes, read_file(file_env(), blob.to_abs_path()));
      synced = base64::encode(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  } else {
    AV_CHECK(sql.set_raw_config(config_key_name(Config::Selfavatar), std::nullopt));
    if (sync) synced = std::string();
  }
  emit_event(event::SelfavatarChanged{});
  return synced;
}

}  // namespace avelin
