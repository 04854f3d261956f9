/*
 * Turns the text lines of an EHLO reply into a lookup table. parse_ehlo() stores keywords and
 * mechanisms in upper case and the lookups raise their argument likewise, so comparison ignores
 * case.
 */
#include "smtp-proto/extensions.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace avelin::smtp_proto {

bool Extensions::has(std::string_view keyword) const {
  return keywords.contains(text::ascii_upper(keyword));
}

bool Extensions::has_auth(std::string_view mechanism) const {
  auto m = text::ascii_upper(mechanism);
  return std::find(auth_mechanisms.begin(), auth_mechanisms.end(), m) != auth_mechanisms.end();
}

Extensions parse_ehlo(const Reply& reply) {
  Extensions ext;
  if (!reply.lines.empty()) {
    std::string_view first = reply.lines[0];
    ext.server_name = std::string(first.substr(0, first.find(' ')));
  }
  for (size_t i = 1; i < reply.lines.size(); ++i) {
    std::string_view l = text::trim_ascii(reply.lines[i]);
    auto sp = l.find(' ');
    std::string keyword = text::ascii_upper(l.substr(0, sp));
    std::string params(sp == std::string_view::npos ? std::string_view{}
                                                    : text::trim_ascii(l.substr(sp + 1)));
    if (keyword.empty()) continue;
    // Some servers still write the pre-standard "AUTH=PLAIN LOGIN".
    std::string mechs;
    if (keyword == "AUTH")
      mechs = params;
    else if (keyword.starts_with("AUTH="))
      mechs = keyword.substr(5) + " " + params;
    // For "AUTH=PLAIN LOGIN" the keyword is "AUTH=PLAIN" and the parameters "LOGIN", which join to
    // "PLAIN LOGIN". Mechanisms add up over several AUTH lines, without duplicates.
    if (!mechs.empty()) {
      std::string_view m = mechs;
      while (!m.empty()) {
        auto e = m.find(' ');
        auto word = text::ascii_upper(m.substr(0, e));
        // A bounded list: a hostile server could otherwise make each check quadratic.
        if (!word.empty() && ext.auth_mechanisms.size() < 64 && !ext.has_auth(word))
          ext.auth_mechanisms.push_back(word);
        m = e == std::string_view::npos ? std::string_view{} : m.substr(e + 1);
      }
      // The "AUTH=" form is not stored as a keyword of its own; the step after the loop adds a
      // plain "AUTH" entry, so has("AUTH") still works.
      if (keyword != "AUTH") continue;
    }
    if (keyword == "SIZE") ext.size_limit = text::parse_int<uint64_t>(params);
    // A repeated keyword keeps the parameters of its last line.
    ext.keywords[keyword] = params;
  }
  if (!ext.auth_mechanisms.empty() && !ext.keywords.contains("AUTH")) ext.keywords["AUTH"] = "";
  return ext;
}

}  // namespace avelin::smtp_proto
