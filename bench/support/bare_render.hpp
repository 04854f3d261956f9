// The bare side of the rendering benchmarks: the inner part of a mail the core rendered, as
// a fixed list of headers, built again with the bare MIME builder and encrypted and signed
// to the same keys. The peer so writes the same headers and encrypts a body of the same
// size, without the core's reads, header choices and protection.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "e2ee/decrypt.hpp"
#include "e2ee/key.hpp"
#include "e2ee/pgp.hpp"
#include "mime/builder.hpp"
#include "mime/parser.hpp"

namespace avelin::bench {

struct BareRender {
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // name, unfolded value
  std::vector<PublicKey> keys;
  SecretKey signer;

  // From `mail` as rendered by the core, decrypted with `reader` (one of its recipients).
  BareRender(std::string_view mail, const SecretKey& reader, std::vector<PublicKey> to,
             SecretKey own)
      : keys(std::move(to)), signer(std::move(own)) {
    auto outer = mime::parse(mail);
    if (!outer) std::abort();
    auto inner_msg = decrypt_message_part(*outer, {reader}, {});
    if (!inner_msg || !*inner_msg) std::abort();
    const auto& data = (*inner_msg)->data;
    auto inner = mime::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!inner || inner->kind != mime::Part::Kind::Leaf) std::abort();
    for (const auto& h : inner->headers) {
      std::string name = h.name;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-type") {
        content_type = unfold(h.raw_value);
        // The builder adds the charset itself.
        if (auto at = content_type.find("; charset="); at != std::string::npos)
          content_type.erase(at, content_type.find(';', at + 1) - at);
      } else if (name != "content-transfer-encoding") {
        headers.emplace_back(h.name, unfold(h.raw_value));
      }
    }
  }

  // The mail's inner part for `text`, built and then encrypted and signed.
  std::string render(const std::string& text) const {
    mime::OutPart part = mime::OutPart::text(content_type, text);
    for (const auto& [name, value] : headers) part.raw_header(name, value);
    std::string bytes = part.write();
    auto armor = encrypt_task_body(
        keys,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        signer, {.compress = true});
    if (!armor) std::abort();
    return std::move(*armor);
  }

 private:
  static std::string unfold(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r' || raw[i] == '\n') continue;
      out += raw[i];
    }
    return out;
  }
};

}  // namespace avelin::bench
