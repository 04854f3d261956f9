/*
 * Reads autoconfiguration and autodiscover XML into server lists, without network access or state
 * kept between calls. Both readers load the text with read_xml and run an outer Walk whose enter
 * callback spots a server element, reads its subtree with a second Walk and returns false so that
 * the outer one does not descend again. The inner Walk assigns text by the name of the element
 * entered last. Entries that lack a required field are dropped while walking, those of a type
 * other than IMAP or SMTP in the closing loop.
 */
#include "configure/discovery_documents.hpp"

#include <functional>
#include <optional>
#include <pugixml.hpp>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace avelin {

namespace {

// Element names compare after UTF-8 repair, trimming and lower-casing.
std::string converted_name(const char* name) {
  // OutgoingServer and outgoingserver thus compare equal, and callers compare against lower-case
  // literals.
  return unicode::to_lower(unicode::trim(text::repair_utf8(name)));
}

std::string node_text(const pugi::xml_node& n) {
  return std::string(unicode::trim(n.value()));
}

// A null node is neither kind and gives false; read_outlook_autodiscover relies on that when a
// redirect element has no child.
bool is_text(const pugi::xml_node& n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// The default flags drop text nodes made of whitespace only. read_autoconfig_server needs this: a
// line break after the closing hostname tag would otherwise overwrite the host with an empty
// string. load_buffer copies its input, so doc does not depend on xml afterwards.
Result<void> read_xml(std::string_view xml, pugi::xml_document& doc) {
  auto r = doc.load_buffer(xml.data(), xml.size(),
                           pugi::parse_default & ~pugi::parse_wconv_attribute, pugi::encoding_utf8);
  // A document without elements reads as one without servers.
  if (r.status == pugi::status_no_document_element) return ok();
  if (!r) return fail(invalid_xml_text(static_cast<size_t>(r.offset), r.description()));
  return ok();
}

// Text that is no number, such as "no", gives port 0. The entry is kept and the expansion later
// picks the default port.
uint16_t port_of(std::string_view s) {
  return text::parse_int<uint16_t>(s).value_or(0);
}

// Children in document order, with a callback on entering and leaving each element and one
// for text; `enter` returning false skips the element's subtree.
struct Walk {
  std::function<bool(const pugi::xml_node&, const std::string&)> enter;
  std::function<void(const std::string&)> leave;
  std::function<void(const pugi::xml_node&)> text;
  // Set by a callback to end the walk. The loops at each depth test it, and leave is not called
  // for the elements still open.
  bool stop = false;
  void run(const pugi::xml_node& parent) {
    for (auto n = parent.first_child(); n && !stop; n = n.next_sibling()) {
      if (is_text(n)) {
        if (text) text(n);
      } else if (n.type() == pugi::node_element) {
        std::string name = converted_name(n.name());
        // A skipped element gets no leave call either.
        if (enter && !enter(n, name)) continue;
        run(n);
        if (leave && !stop) leave(name);
      }
    }
  }
};

// The optionals tell absent from unusable: an empty hostname element fires no text callback, so
// hostname stays unset and the entry is dropped, while a port of "no" is set to 0 and the entry is
// kept.
struct AutoconfigServer {
  std::string type;
  std::optional<std::string> hostname;
  std::optional<uint16_t> port;
  Socket socket = Socket::Automatic;
  std::optional<std::string> username;
};

AutoconfigServer read_autoconfig_server(const pugi::xml_node& el) {
  AutoconfigServer s;
  for (auto a = el.first_attribute(); a; a = a.next_attribute()) {
    // The first matching attribute wins. Its value is lower-cased but not trimmed, so "IMAP" is
    // accepted later and " imap" is not.
    if (text::ascii_iequals(text::trim_ascii(a.name()), "type")) {
      s.type = unicode::to_lower(a.value());
      break;
    }
  }
  // Stays set after its element closes, until the next one opens. If an element occurs twice, the
  // later text replaces the earlier.
  std::string current;
  Walk w;
  w.enter = [&](const pugi::xml_node&, const std::string& name) {
    current = name;
    return true;
  };
  w.text = [&](const pugi::xml_node& n) {
    std::string t = node_text(n);
    if (current == "hostname") {
      s.hostname = t;
    } else if (current == "port") {
      s.port = port_of(t);
    } else if (current == "username") {
      s.username = t;
    } else if (current == "sockettype") {
      std::string v = unicode::to_lower(t);
      s.socket = v == "ssl"        ? Socket::Ssl
                 : v == "starttls" ? Socket::Starttls
                 : v == "plain"    ? Socket::Plain
                                   : Socket::Automatic;
    }
  };
  w.run(el);
  return s;
}

}  // namespace

std::string invalid_email_address_text(std::string_view addr) {
  return "Invalid email address: " + text::quoted(addr);
}

std::string invalid_xml_text(size_t position, std::string_view what) {
  return "XML error at position " + std::to_string(position) + ": " + std::string(what);
}

std::string replace_autoconfig_placeholders(std::string_view text, std::string_view addr,
                                            std::string_view local, std::string_view domain) {
  auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // placeholder cannot make the loop run forever.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  std::string s = replace_all(std::string(text), "%EMAILADDRESS%", addr);
  s = replace_all(std::move(s), "%EMAILLOCALPART%", local);
  return replace_all(std::move(s), "%EMAILDOMAIN%", domain);
}

Result<std::vector<DiscoveredServer>> read_mozilla_autoconfig(std::string_view xml,
                                                              std::string_view addr) {
  // The last '@' splits the address: a@b@c gives a@b and c. This comes before parsing, so an
  // address without '@' is reported even if the XML is broken too.
  const size_t at = addr.rfind('@');
  if (at == std::string_view::npos) return fail(invalid_email_address_text(addr));
  const std::string_view local = addr.substr(0, at), domain = addr.substr(at + 1);
  pugi::xml_document doc;
  AV_CHECK(read_xml(xml, doc));
  // Kept apart so that incoming servers come first in the result, whatever their order in the
  // document.
  std::vector<AutoconfigServer> incoming, outgoing;
  Walk w;
  w.enter = [&](const pugi::xml_node& n, const std::string& name) {
    if (name != "incomingserver" && name != "outgoingserver") return true;
    auto s = read_autoconfig_server(n);
    if (s.hostname && s.port && s.username) (name == "incomingserver" ? incoming : outgoing).push_back(s);
    return false;
  };
  w.run(doc);
  std::vector<DiscoveredServer> out;
  for (const auto* list : {&incoming, &outgoing}) {
    for (const auto& s : *list) {
      // The type attribute decides the protocol, not the element name; a pop3 entry ends here.
      if (s.type != "imap" && s.type != "smtp") continue;
      out.push_back({s.type == "imap" ? Protocol::Imap : Protocol::Smtp, s.socket,
                     replace_autoconfig_placeholders(*s.hostname, addr, local, domain), *s.port,
                     replace_autoconfig_placeholders(*s.username, addr, local, domain)});
    }
  }
  return out;
}

Result<AutodiscoverDocument> read_outlook_autodiscover(std::string_view xml) {
  pugi::xml_document doc;
  AV_CHECK(read_xml(xml, doc));
  struct Section {
    std::optional<std::string> type, server;
    std::optional<uint16_t> port;
    // A missing element leaves this on, and so does "OFF": only the exact lower-case text "off"
    // clears it.
    bool ssl = true;
  };
  std::vector<Section> sections;
  std::optional<std::string> redirect;
  Walk w;
  w.enter = [&](const pugi::xml_node& n, const std::string& name) {
    if (name == "redirecturl") {
      auto first = n.first_child();
      redirect = is_text(first) ? node_text(first) : std::string();
      // Ends the whole walk. Sections collected before the redirect are discarded below, because a
      // redirect takes precedence over servers.
      w.stop = true;
      return false;
    }
    if (name != "protocol") return true;
    Section s;
    std::string current;
    Walk inner;
    inner.enter = [&](const pugi::xml_node&, const std::string& child) {
      current = child;
      return true;
    };
    inner.leave = [&](const std::string& child) {
      // After a nested child current has already moved on, so closing the outer element must not
      // clear a name that is not its own. Text between elements is then assigned to no field.
      if (child == current) current.clear();
    };
    inner.text = [&](const pugi::xml_node& t) {
      std::string v = node_text(t);
      if (current == "type")
        s.type = v;
      else if (current == "server")
        s.server = v;
      else if (current == "port")
        s.port = port_of(v);
      else if (current == "ssl")
        s.ssl = v != "off";
    };
    inner.run(n);
    if (s.type && s.server && s.port) sections.push_back(std::move(s));
    return false;
  };
  w.run(doc);
  if (redirect) return AutodiscoverDocument(AutodiscoverRedirect{*redirect});
  std::vector<DiscoveredServer> out;
  for (const auto& s : sections) {
    std::string type = unicode::to_lower(*s.type);
    if (type != "imap" && type != "smtp") continue;
    // The flag does not tell TLS from STARTTLS, so "on" becomes Automatic and both are tried. The
    // format's user name is not read; the empty one is later replaced by the full address.
    out.push_back({type == "imap" ? Protocol::Imap : Protocol::Smtp,
                   s.ssl ? Socket::Automatic : Socket::Plain, *s.server, *s.port, ""});
  }
  return AutodiscoverDocument(std::move(out));
}

}  // namespace avelin
