/*
 * Turns a scanned text into a Boost URL and reads the query pairs of such a URL. Boost parses
 * ASCII, so a text with other bytes is first cut into scheme, user info, host, port and rest; the
 * host goes through ICU's IDNA conversion and the other pieces are percent-escaped. A pure ASCII
 * text reaches the parser unchanged.
 */
#include "base/percent.hpp"
#include "qr/url.hpp"

#include <unicode/uidna.h>

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "proxy/proxy.hpp"

namespace avelin {

namespace {

bool has_non_ascii(std::string_view s) {
  // unsigned char matters: as a signed char, a byte from 0x80 up would be negative and the test
  // would miss it.
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

std::string escape_non_ascii(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> idna_to_ascii(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status);
  if (!idna) return fail("IDNA is not available");
  char out[512];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // ICU functions do nothing when they are handed a failure code, so the status is cleared before
  // the call. Rule violations in the name itself are reported in info.errors, not in the status.
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out,
                                     sizeof out, &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || n < 0 || n >= static_cast<int32_t>(sizeof out))
    return fail("invalid international domain name");
  return std::string(out, static_cast<size_t>(n));
}

}  // namespace

Result<boost::urls::url> parse_scanned_url(std::string_view text) {
  std::string prepared(text);
  if (has_non_ascii(text)) {
    size_t sep = text.find("://");
    std::string head, authority, tail;
    if (sep != std::string_view::npos) {
      size_t start = sep + 3;
      size_t end = text.find_first_of("/?#", start);
      if (end == std::string_view::npos) end = text.size();
      head = std::string(text.substr(0, start));
      std::string_view auth = text.substr(start, end - start);
      size_t at = auth.rfind('@');
      std::string_view userinfo = at == std::string_view::npos ? "" : auth.substr(0, at + 1);
      std::string_view hostport = at == std::string_view::npos ? auth : auth.substr(at + 1);
      std::string_view host = hostport, port;
      // A bracketed IPv6 address has colons of its own, so it is not split at the last one.
      if (!hostport.starts_with('[')) {
        if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
          host = hostport.substr(0, colon);
          port = hostport.substr(colon);
        }
      }
      std::string ascii_host(host);
      if (has_non_ascii(host)) {
        AV_TRY(ascii_host, idna_to_ascii(host));
      }
      authority = escape_non_ascii(userinfo) + ascii_host + std::string(port);
      tail = std::string(text.substr(end));
    } else {
      tail = std::string(text);
    }
    if (has_non_ascii(head)) return fail("invalid scheme");
    prepared = head + authority + escape_non_ascii(tail);
  }
  auto parsed = boost::urls::parse_uri(prepared);
  if (!parsed) return fail(parsed.error().message());
  // The parse result is a view into the local text; this copy owns its characters and can be
  // returned.
  boost::urls::url u(*parsed);
  std::string scheme = text::ascii_lower(std::string_view(u.scheme()));
  u.set_scheme(scheme);
  return u;
}

std::vector<std::pair<std::string, std::string>> form_query_pairs(const boost::urls::url_view_base& u) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view s) {
    // Plus signs are replaced before the escapes are undone, so an escaped plus survives:
    // "a+b%2Bc" becomes "a b+c".
    std::string spaced(s);
    for (char& c : spaced)
      if (c == '+') c = ' ';
    return percent::decode(spaced);
  };
  for (auto p : u.encoded_params()) {
    std::string key = decode(std::string_view(p.key));
    std::string value = p.has_value ? decode(std::string_view(p.value)) : std::string();
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace avelin
