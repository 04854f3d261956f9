// Addresses out of raw header lists (prefetched header fields, fetched address headers).
#include "base/text.hpp"
#include "imap/imap.hpp"

namespace avelin {

std::optional<AddressInfo> from_header_addresses(const std::vector<mime::Header>& headers) {
  auto all = header_address_infos(headers, "from");
  // Two addresses give nothing, just as zero do, so a caller never gets an arbitrary pick.
  if (all.size() != 1) return std::nullopt;
  return std::move(all.front());
}

bool has_ambiguous_sender(const std::vector<mime::Header>& headers) {
  size_t n = 0;
  for (const auto& h : headers)
    if (text::ascii_lower(h.name) == "from") ++n;
  return n > 1;
}

std::optional<std::string> message_id_from_headers(const std::vector<mime::Header>& headers) {
  for (std::string_view name : {"x-microsoft-original-message-id", "message-id"}) {
    const auto* h = mime::find_header(headers, name);
    if (!h) continue;
    std::string v = h->value();
    size_t b = v.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) continue;
    // For " <a@b> <c@d>" b is 1 and e is 6, which cuts out "<a@b>"; without a later blank the id
    // runs to the end.
    size_t e = v.find_first_of(" \t\r\n", b);
    std::string id = v.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // A bare "<>" becomes empty here and, like a missing or blank header, lets the loop go on to
    // the next name.
    if (id.size() > 1 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

}  // namespace avelin
