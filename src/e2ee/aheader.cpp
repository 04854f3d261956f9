#include "e2ee/aheader.hpp"

#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "contact/contact.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// Standard base64 with padding, a space before every character whose index i has
// i % 78 == 70.
std::string folded_base64(const std::vector<uint8_t>& data) {
  const std::string plain =
      base64::encode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  std::string out;
  out.reserve(plain.size() + plain.size() / 78 + 1);
  for (size_t i = 0; i < plain.size(); ++i) {
    if (i % 78 == 70) out.push_back(' ');
    out.push_back(plain[i]);
  }
  return out;
}

Result<AutocryptHeader> read_autocrypt_header(std::string_view value, int64_t now);

// The headers read last, by their text and the second their key was checked in: a sender
// repeats one header in every mail, and decoding and checking its key each time cost more
// than the rest of the mail's headers. The check depends on the time only by that second,
// so a header read again within it has the same result; failures are read again.
struct ReadHeader {
  std::string value;
  int64_t checked_at = 0;
  AutocryptHeader header;
};
std::mutex recent_mutex;
std::array<std::optional<ReadHeader>, 8> recent;
size_t recent_next = 0;

}  // namespace

std::string AutocryptHeader::to_string() const {
  std::string out = "addr=" + unicode::to_lower(addr) + ";";
  if (prefer_encrypt == EncryptPreference::Mutual) out += " prefer-encrypt=mutual;";
  out += " keydata=";
  out += folded_base64(key_to_bytes(public_key));
  return out;
}

Result<AutocryptHeader> parse_autocrypt_header(std::string_view value) {
  const int64_t now = unix_time_now();
  {
    std::lock_guard lock(recent_mutex);
    for (const auto& r : recent)
      if (r && r->checked_at == now && r->value == value) return r->header;
  }
  AV_TRY(auto h, read_autocrypt_header(value, now));
  std::lock_guard lock(recent_mutex);
  recent[recent_next] = ReadHeader{std::string(value), now, h};
  recent_next = (recent_next + 1) % recent.size();
  return h;
}

namespace {

Result<AutocryptHeader> read_autocrypt_header(std::string_view value, int64_t now) {
  std::map<std::string, std::string, std::less<>> attrs;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = unicode::trim(value.substr(start, end - start));
    start = end + 1;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    attrs.insert_or_assign(std::string(unicode::trim(piece.substr(0, eq))),
                           std::string(unicode::trim(piece.substr(eq + 1))));
  }

  auto take = [&](std::string_view name) -> std::optional<std::string> {
    auto it = attrs.find(name);
    if (it == attrs.end()) return std::nullopt;
    std::string v = std::move(it->second);
    attrs.erase(it);
    return v;
  };

  auto addr = take("addr");
  if (!addr) return fail("Autocrypt header has no addr");
  auto keydata = take("keydata");
  if (!keydata) return fail("keydata attribute is not found");
  AV_TRY_CTX(auto key, public_key_from_base64(*keydata), "autocrypt key cannot be decoded");
  AV_CHECK_CTX(key.verify(now), "autocrypt key cannot be verified");

  AutocryptHeader h{std::move(*addr), std::move(key)};
  if (auto pe = take("prefer-encrypt"); pe && *pe == "mutual")
    h.prefer_encrypt = EncryptPreference::Mutual;
  h.verified = take("_verified").has_value();
  for (const auto& [name, v] : attrs) {
    if (!name.starts_with('_')) return fail("Unknown Autocrypt attribute found");
  }
  return h;
}

}  // namespace

}  // namespace avelin
