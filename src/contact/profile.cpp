// Avatar, colour, status and parameters of contacts.
#include <openssl/evp.h>

#include <cmath>

#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "blob/blob.hpp"
#include "contact/contact.hpp"
#include "contact/contact_events.hpp"
#include "contact/icons.hpp"
#include "context/context.hpp"
#include "image/image.hpp"
#include "tools/blob_refs.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

// Gives nothing, not an error, for a reference without the blob prefix or one that BlobObject
// refuses. The caller decides what that means: get_profile_image_ex shows no picture,
// update_avatar_param fails.
std::optional<BlobObject> avatar_blob(const Context& ctx, std::string_view ref) {
  if (!ref.starts_with(kBlobPrefix)) return std::nullopt;
  auto blob = BlobObject::from_name(ctx, ref);
  if (!blob) return std::nullopt;
  return std::move(*blob);
}

namespace {

// Picks a file suffix from the leading bytes, asking the image code first and then the signatures
// below. Unknown data gives an empty suffix.
std::string_view image_suffix(std::span<const uint8_t> b) {
  if (auto f = image::sniff_format(b)) return image::extension_of(*f);
  auto starts = [&](std::string_view sig, size_t at = 0) {
    // The size is tested first, so short data is never read past its end; the AVIF signature at
    // offset 4 needs 12 bytes.
    return b.size() >= at + sig.size() &&
           std::equal(sig.begin(), sig.end(), b.begin() + long(at),
                      [](char a, uint8_t c) { return static_cast<uint8_t>(a) == c; });
  };
  if (starts("BM")) return "bmp";
  // The length is given because the signature contains zero bytes. A plain literal would end at
  // the first one, become empty and match any data.
  if (starts(std::string_view("\0\0\1\0", 4))) return "ico";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tiff";
  if (starts("qoif")) return "qoi";
  if (starts("DDS ")) return "dds";
  if (starts("#?RADIANCE") || starts("#?RGBE")) return "hdr";
  if (starts("\x76\x2f\x31\x01")) return "exr";
  if (starts("farbfeld")) return "ff";
  if (starts("ftypavif", 4)) return "avif";
  // P1 to P7 all get the suffix pbm.
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return "pbm";
  return {};
}

// Converts a linear channel to sRGB: a straight line near zero, a power curve above, clipped to
// 0..1. A linear 0.5 becomes about 0.735, which to_byte turns into 188.
float srgb_channel(float x) {
  if (x < 0.0f) return 0.0f;
  if (x < 0.0030412825f) return 12.92f * x;
  if (x < 1.0f) return 1.0550107f * std::pow(x, 1.0f / 2.4f) - 0.055010717f;
  return 1.0f;
}

// The cap at 255 keeps a channel from spilling into its neighbour when the three are shifted
// together.
uint32_t to_byte(float x) {
  float v = std::round(std::max(0.0f, x * 255.0f));
  return static_cast<uint32_t>(std::min(v, 255.0f));
}

}  // namespace

// Maps a text to a fixed colour: the first two SHA-1 bytes, low byte first, choose the hue, and
// lightness and chroma are constant. Bytes 0x00 and 0x80 give h = 32768 and angle = 180. The OKLab
// values are then turned into linear RGB, whose channels can leave 0..1 and are clipped by
// srgb_channel. The result is 0xRRGGBB; changing any constant recolours contacts.
uint32_t str_to_color(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  const float h = static_cast<float>(digest[0] + 256u * digest[1]);
  const float angle = h / 65536.0f * 360.0f;  // used as radians, as it stands
  const float L = 0.5f, a = 0.23f * std::cos(angle), b = 0.23f * std::sin(angle);
  const float l_ = L + 0.39633778f * a + 0.21580376f * b;
  const float m_ = L - 0.105561346f * a - 0.06385417f * b;
  const float s_ = L - 0.08948418f * a - 1.2914855f * b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  const float red = 4.0767417f * l - 3.3077116f * m + 0.23096994f * s;
  const float green = -1.268438f * l + 2.6097574f * m - 0.34131938f * s;
  const float blue = -0.0041960864f * l - 0.7034186f * m + 1.7076147f * s;
  return to_byte(srgb_channel(red)) << 16 | to_byte(srgb_channel(green)) << 8 |
         to_byte(srgb_channel(blue));
}

uint32_t Contact::get_color() const {
  if (fingerprint)
    if (auto f = Fingerprint::from_hex(*fingerprint)) return str_to_color(f->hex());
  if (id == contact_id::SELF) return 0x808080;
  return str_to_color(unicode::to_lower(addr));
}

// The name is also the raw config key under which the blob's name is remembered, so later calls
// return the path without writing the image again.
Result<std::filesystem::path> get_asset_icon(Context& ctx, std::string_view name,
                                             std::span<const uint8_t> bytes) {
  if (!name.starts_with("icon-")) return fail("Asset icon names start with \"icon-\"");
  AV_TRY(auto stored, ctx.sql.get_raw_config(name));
  if (stored) return get_abs_path(ctx, *stored);
  AV_TRY(auto blob, BlobObject::create_and_deduplicate_from_bytes(ctx, bytes, std::string(name) + ".png"));
  // Recorded only after the blob exists: if creating it fails, no key is left behind and the next
  // call tries again.
  AV_CHECK(ctx.sql.set_raw_config(name, blob.as_name()));
  return blob.to_abs_path();
}

Result<std::optional<std::filesystem::path>> Contact::get_profile_image(Context& ctx) const {
  return get_profile_image_ex(ctx, true);
}

// With `fallback`, an ordinary contact without a fingerprint gets the unencrypted icon before its
// own ProfileImage is looked at. SELF without a configured avatar goes on to its ProfileImage
// parameter.
Result<std::optional<std::filesystem::path>> Contact::get_profile_image_ex(Context& ctx,
                                                                           bool fallback) const {
  using Path = std::optional<std::filesystem::path>;
  if (id == contact_id::SELF) {
    AV_TRY(auto avatar, ctx.get_config(Config::Selfavatar));
    if (avatar) return Path(get_abs_path(ctx, *avatar).value_or(*avatar));
  } else if (id == contact_id::DEVICE) {
    AV_TRY(auto p, get_asset_icon(ctx, "icon-device", icons::device()));
    return Path(std::move(p));
  } else if (fallback && !contact_id::is_special(id) && !fingerprint) {
    AV_TRY(auto p, get_asset_icon(ctx, "icon-unencrypted", icons::unencrypted()));
    return Path(std::move(p));
  }
  auto image = param.get_view(Param::ProfileImage);
  if (!image || image->empty()) return Path();
  // Only files of the blob folder are shown, whatever an old row may hold.
  auto blob = avatar_blob(ctx, *image);
  if (!blob) return Path();
  return Path(blob->to_abs_path());
}

// Without an avatar `ref` stays empty and is stored as such. The reference is checked before
// anything is written, so a bad one leaves the old avatar in place.
Result<void> Contact::update_avatar_param(Context& ctx, ContactId id, std::optional<std::string_view> avatar) {
  AV_TRY(Contact contact, get_by_id(ctx, id));
  std::optional<std::string> ref;
  if (avatar) {
    // A peer's data must not point the avatar at an arbitrary file.
    auto blob = avatar_blob(ctx, *avatar);
    if (!blob) return fail("not a blob reference: " + std::string(*avatar));
    ref = blob->as_name();
  }
  if (id == contact_id::SELF) {
    AV_CHECK(ctx.set_config_internal(Config::Selfavatar, ref, false));
  } else {
    contact.param.set_optional(Param::ProfileImage, ref);
  }
  AV_CHECK(contact.update_param(ctx));
  // Events follow the write, so a listener that reloads the contact finds the new picture.
  ctx.emit_event(event::ContactsChanged{id});
  emit_chatlist_item_changed_for_contact(ctx, id);
  return ok();
}

// Finds the status now stored and leaves comparing and writing to the overload below; for SELF the
// status is a config value instead.
Result<void> Contact::set_status(Context& ctx, ContactId id, std::string_view status) {
  if (id == contact_id::SELF) return ctx.set_config_internal(Config::Selfstatus, status, false);
  std::string stored;
  if (contact_id::is_special(id)) {
    AV_TRY(Contact contact, get_by_id(ctx, id));
    stored = std::move(contact.status);
  } else {
    // Received mail sets the status of its sender each time: the column alone is read.
    AV_TRY(auto row, ctx.sql.query_optional_row(
                         "SELECT status FROM contacts WHERE id=?", {id},
                         [](const Row& r) { return r.get<std::optional<std::string>>(0); }));
    // The outer optional is empty when there is no such row, the inner one when the status is
    // NULL, which counts as an empty text.
    if (!row) return fail("contact " + contact_id::display(id) + " not found");
    stored = std::move(*row).value_or("");
  }
  return set_status(ctx, id, status, stored);
}

// `stored` must be the status now in the table: if it equals the new one, nothing is written and
// no event is sent.
Result<void> Contact::set_status(Context& ctx, ContactId id, std::string_view status,
                                 std::string_view stored) {
  if (stored == status) return ok();
  AV_CHECK(ctx.sql.execute("UPDATE contacts SET status=? WHERE id=?", {status, id}));
  ctx.emit_event(event::ContactsChanged{id});
  return ok();
}

// Replaces the whole param column with this record's set, so change parameters on a freshly loaded
// contact.
Result<void> Contact::update_param(Context& ctx) const {
  AV_CHECK(ctx.sql.execute("UPDATE contacts SET param=? WHERE id=?", {param.to_string(), id}));
  return ok();
}

// Text that is not base64 is a success without a value; only a failure to store the blob is an
// error. The suffix comes from the decoded bytes, for example "file.bmp" for data recognised as
// BMP.
Result<std::optional<std::string>> store_base64_blob(const Context& ctx, std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::optional<std::string>();
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  std::string_view suffix = image_suffix(data);
  std::string name = suffix.empty() ? std::string() : "file." + std::string(suffix);
  AV_TRY(auto blob, BlobObject::create_and_deduplicate_from_bytes(ctx, data, name));
  return std::optional<std::string>(blob.as_name());
}

// The limit is inclusive: 600 seconds ago is still recent, 601 is not.
bool Contact::was_seen_recently() const { return unix_time_now() - last_seen <= 600; }

}  // namespace avelin
