/*
 * Gives read access to parsed IMAP responses and renders them as one line of text for logs. The
 * FetchData lookups walk the sections in the order they are stored and hand out pointers into the
 * object itself, so a result lasts no longer than the FetchData and its unchanged section list.
 * Rendering starts in Response::debug, which picks the prefix from the kind and lets a visitor
 * format the payload. Literal contents are left out in favour of their size.
 */
#include "imap-proto/response.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace avelin::imap_proto {

// The first section with this exact name and with data wins; one that is NIL is passed over.
// Stored names are upper-case, so a lower-case argument finds nothing.
const std::vector<uint8_t>* FetchData::section(std::string_view name) const {
  for (const auto& s : sections) {
    if (s.section == name && s.data) return &*s.data;
  }
  return nullptr;
}

const std::vector<uint8_t>* FetchData::body() const {
  return section("");
}

const std::vector<uint8_t>* FetchData::header() const {
  for (const auto& s : sections) {
    if (!s.data) continue;
    if (s.section == "HEADER" || s.section.starts_with("HEADER.FIELDS")) return &*s.data;
  }
  return nullptr;
}

// The stored flag picks the comparison: `\seen` matches `\Seen`, but a keyword without the
// backslash must match byte for byte. Without a FLAGS item the answer is false, the same as for an
// empty list.
bool FetchData::has_flag(std::string_view flag) const {
  if (!flags) return false;
  for (const auto& f : *flags) {
    if (f.starts_with('\\') ? text::ascii_iequals(f, flag) : f == flag) return true;
  }
  return false;
}

namespace {

const char* status_name(Status s) {
  switch (s) {
    case Status::Ok:
      return "OK";
    case Status::No:
      return "NO";
    case Status::Bad:
      return "BAD";
    case Status::Preauth:
      return "PREAUTH";
    case Status::Bye:
      return "BYE";
  }
  return "?";
}

std::string join(const std::vector<std::string>& v) {
  return fmt::format("{}", fmt::join(v, " "));
}

// std::visit needs an overload for each alternative of Response::data, so a type added to the
// variant does not compile until it is handled here.
struct Debug {
  std::string operator()(const StatusResponse& s) const {
    std::string out = status_name(s.status);
    if (s.code) {
      // Raw arguments "5" give " [UIDNEXT 5]"; a code without arguments gives " [ALERT]", with no
      // space before the bracket.
      out += fmt::format(" [{}{}{}]", s.code->name, s.code->raw.empty() ? "" : " ", s.code->raw);
    }
    if (!s.text.empty()) out += " " + s.text;
    return out;
  }
  std::string operator()(const CapabilityData& c) const { return "CAPABILITY " + join(c.names); }
  std::string operator()(const FlagsData& f) const { return "FLAGS (" + join(f.flags) + ")"; }
  std::string operator()(const ListData& l) const {
    return fmt::format("{} ({}) {} {}", l.lsub ? "LSUB" : "LIST", join(l.attributes),
                       l.delimiter ? text::quoted(*l.delimiter) : "NIL", text::quoted(l.name));
  }
  std::string operator()(const StatusData& s) const {
    std::string items;
    // An empty `items` marks the first round, which works because an entry always adds at least a
    // space.
    for (const auto& [k, v] : s.items)
      items += fmt::format("{}{} {}", items.empty() ? "" : " ", k, v);
    return fmt::format("STATUS {} ({})", text::quoted(s.mailbox), items);
  }
  std::string operator()(const SearchData& s) const {
    return fmt::format("SEARCH {}", fmt::join(s.numbers, " "));
  }
  std::string operator()(const ExistsData& e) const { return fmt::format("{} EXISTS", e.count); }
  std::string operator()(const RecentData& e) const { return fmt::format("{} RECENT", e.count); }
  std::string operator()(const ExpungeData& e) const { return fmt::format("{} EXPUNGE", e.seq); }
  std::string operator()(const FetchData& f) const {
    std::vector<std::string> items;
    if (f.uid) items.push_back(fmt::format("UID {}", *f.uid));
    if (f.flags) items.push_back("FLAGS (" + join(*f.flags) + ")");
    if (f.modseq) items.push_back(fmt::format("MODSEQ ({})", *f.modseq));
    if (f.rfc822_size) items.push_back(fmt::format("RFC822.SIZE {}", *f.rfc822_size));
    if (f.internal_date) items.push_back("INTERNALDATE " + text::quoted(*f.internal_date));
    for (const auto& s : f.sections) {
      // Doubled braces are literal ones in fmt, so 20 bytes of HEADER print as BODY[HEADER] {20}.
      items.push_back(s.data ? fmt::format("BODY[{}] {{{}}}", s.section, s.data->size())
                             : fmt::format("BODY[{}] NIL", s.section));
    }
    return fmt::format("{} FETCH ({})", f.seq, join(items));
  }
  std::string operator()(const QuotaData& q) const {
    std::string items;
    for (const auto& r : q.resources) {
      items += fmt::format("{}{} {} {}", items.empty() ? "" : " ", r.name, r.usage, r.limit);
    }
    return fmt::format("QUOTA {} ({})", text::quoted(q.root), items);
  }
  std::string operator()(const QuotaRootData& q) const {
    std::string out = "QUOTAROOT " + text::quoted(q.mailbox);
    for (const auto& r : q.roots)
      out += " " + text::quoted(r);
    return out;
  }
  std::string operator()(const MetadataData& m) const {
    std::string out = "METADATA " + text::quoted(m.mailbox);
    // Names only: the entry values stay out of the log line.
    for (const auto& e : m.entries)
      out += " " + e.name;
    return out;
  }
  std::string operator()(const IdData& id) const {
    if (!id.fields) return "ID NIL";
    std::string out = "ID (";
    // `out` already holds "ID (", so its emptiness cannot tell the first pair from the later ones.
    bool first = true;
    for (const auto& [k, v] : *id.fields) {
      out += fmt::format("{}{} {}", first ? "" : " ", text::quoted(k), text::quoted(v));
      first = false;
    }
    return out + ")";
  }
  std::string operator()(const EnabledData& e) const { return "ENABLED " + join(e.names); }
  std::string operator()(const OtherData& o) const {
    return o.raw.empty() ? o.name : o.name + " " + o.raw;
  }
};

}  // namespace

std::string Response::debug() const {
  switch (kind) {
    case ResponseKind::Continuation:
      // Returns before the visit, since a continuation carries its text in its own field and not
      // in `data`.
      return "+ " + continuation;
    case ResponseKind::Tagged:
      return tag + " " + std::visit(Debug{}, data);
    case ResponseKind::Untagged:
      break;
  }
  return "* " + std::visit(Debug{}, data);
}

}  // namespace avelin::imap_proto
