/*
 * Reads the DKIM verdict that a mail server wrote into Authentication-Results headers and learns
 * which server ids belong to the account. parse_authres_header turns one header value into an id
 * and an outcome; check_authentication_results runs it over the matching headers, updates the id
 * set kept in Config::AuthservIdCandidates, then reads that set back and lets the first known id
 * with a verdict decide. Learning comes before judging, so that the first mail of an account
 * already finds its ids stored. The set is kept as one string of ids joined by spaces, so an id
 * must not contain white space.
 */
#include "mimeparser/authres.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"

namespace avelin {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i]))
      ++i;
    size_t b = i;
    while (i < s.size() && !is_space(s[i]))
      ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// Each "(...)" (shortest match, no nesting) becomes one space.
std::string remove_comments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t open = s.find('(', i);
    if (open == std::string_view::npos) break;
    size_t close = s.find(')', open + 1);
    // An unclosed "(" ends the loop, and the text from there on is copied unchanged below.
    if (close == std::string_view::npos) break;
    out.append(s.substr(i, open - i));
    out.push_back(' ');
    i = close + 1;
  }
  out.append(s.substr(i));
  return out;
}

std::string join(const std::set<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out.push_back(' ');
    out += id;
  }
  return out;
}

}  // namespace

std::pair<std::string, DkimOutcome> parse_authres_header(std::string_view value,
                                                        std::string_view from_domain) {
  std::string clean = remove_comments(value);
  std::string_view v = clean;
  std::string id(v.substr(0, v.find(';')));
  // Without a ";" the whole value is the id. White space in it would split the id when the set is
  // read back, so such ids share one placeholder: "A (x); spf=pass" is "A  ; spf=pass" by now and
  // gives the id "A  ".
  if (id.empty() || std::any_of(id.begin(), id.end(), is_space)) id = "invalidAuthservId";

  DkimOutcome outcome = DkimOutcome::NoResult;
  size_t at = v.find("dkim=");
  if (at != std::string_view::npos && at > 0 && (v[at - 1] == ' ' || v[at - 1] == '\t')) {
    std::string_view rest = v.substr(at + 5);
    rest = rest.substr(0, rest.find(';'));
    auto w = words(rest);
    if (!w.empty() && w[0] == "pass") {
      std::string d = "header.d=" + std::string(from_domain);
      std::string i = "header.i=@" + std::string(from_domain);
      bool match = std::any_of(w.begin(), w.end(), [&](auto x) { return x == d || x == i; });
      // A pass for another domain counts as no verdict, while a result word other than "pass", or
      // none at all, counts as Failed.
      outcome = match ? DkimOutcome::Passed : DkimOutcome::NoResult;
    } else {
      outcome = DkimOutcome::Failed;
    }
  }
  return {std::move(id), outcome};
}

std::set<std::string> parse_authserv_id_set(std::string_view text) {
  std::set<std::string> out;
  for (auto w : words(text))
    out.emplace(w);
  return out;
}

Result<bool> check_authentication_results(Context& ctx,
                                          const std::vector<mime::Header>& headers,
                                          std::string_view from_addr) {
  auto email = EmailAddress::parse(from_addr);
  if (!email)
    return fail("invalid email " + std::string(from_addr) + ": " + email.error().to_string());

  std::vector<std::pair<std::string, DkimOutcome>> results;
  std::set<std::string> fresh;
  for (const auto& h : headers) {
    if (!text::ascii_iequals(text::trim_ascii(h.name), "authentication-results")) continue;
    auto r = parse_authres_header(h.value(), email->domain);
    fresh.insert(r.first);
    results.push_back(std::move(r));
  }

  if (!fresh.empty()) {
    AV_TRY(auto stored, ctx.get_config(Config::AuthservIdCandidates));
    auto old = parse_authserv_id_set(stored.value_or(""));
    std::set<std::string> shared;
    std::set_intersection(old.begin(), old.end(), fresh.begin(), fresh.end(),
                          std::inserter(shared, shared.end()));
    // Stored {A, B} and fresh {B, C} leave {B}. With stored {B} and fresh {C} nothing is shared,
    // and the fresh ids replace the old set.
    if (!shared.empty()) fresh = std::move(shared);
    if (fresh != old) AV_CHECK(ctx.set_config(Config::AuthservIdCandidates, join(fresh)));
  }

  AV_TRY(auto stored, ctx.get_config(Config::AuthservIdCandidates));
  auto ids = parse_authserv_id_set(stored.value_or(""));
  bool any = false;
  for (const auto& [id, outcome] : results) {
    if (!ids.contains(id)) continue;
    any = true;
    if (outcome == DkimOutcome::Passed) return true;
    if (outcome == DkimOutcome::Failed) return false;
  }
  // No verdict was found: true when no header carried a known id, false when one did.
  return !any;
}

}  // namespace avelin
