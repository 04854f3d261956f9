// The six synchronised settings between the user's devices: queueing a change of this
// device and applying one that another device sent.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "blob/blob.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "sync/sync.hpp"

namespace avelin {

namespace {

std::optional<std::vector<uint8_t>> synced_avatar_bytes(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::nullopt;
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

// The file name extension of the image kinds an avatar comes in; "" for others.
std::string_view synced_avatar_extension(const std::vector<uint8_t>& b) {
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
  if (starts({0xFF, 0xD8, 0xFF})) return "jpg";
  if (starts({'G', 'I', 'F', '8'})) return "gif";
  if (b.size() >= 12 && starts({'R', 'I', 'F', 'F'}) && b[8] == 'W' && b[9] == 'E' &&
      b[10] == 'B' && b[11] == 'P')
    return "webp";
  return "";
}

}  // namespace

void Context::queue_config_sync(Config key, std::string value) {
  (void)log_err(*this, insert_sync_item_and_wake(*this, sync_data::Config{key, std::move(value)}));
}

Result<void> Context::apply_synced_config(Config key, std::string_view value) {
  std::optional<std::string> v;
  if (key == Config::Selfavatar) {
    if (!value.empty()) {
      // An avatar that does not decode is no removal: the one there stays.
      auto bytes = synced_avatar_bytes(value);
      if (!bytes) return fail("Selfavatar sync item: the image is not valid base64");
      std::string_view ext = synced_avatar_extension(*bytes);
      std::string name = ext.empty() ? std::string() : "file." + std::string(ext);
      AV_TRY(auto blob, BlobObject::create_and_deduplicate_from_bytes(*this, *bytes, name));
      v = blob.as_name();
    }
  } else {
    v = std::string(value);
  }
  if (!config_is_synced(key)) return ok();
  return set_config_internal(key, v ? std::optional<std::string_view>(*v) : std::nullopt, false);
}

}  // namespace avelin
