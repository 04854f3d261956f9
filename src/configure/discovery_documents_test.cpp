/*
 * Pins down the two document readers on inline XML, without a network or an account context. The
 * server tests compare whole lists, so the order, the defaults and the dropped entries are checked
 * together. Parser errors are checked by their prefix, since position and wording come from the
 * XML library.
 */
#include "configure/discovery_documents.hpp"

#include <gtest/gtest.h>

namespace avelin {
namespace {

using Servers = std::vector<DiscoveredServer>;

TEST(MozillaAutoconfig, ReadsServersInOrderWithPlaceholders) {
  // Two of the six server elements survive. The pop3 and " imap" entries fail on their type, and
  // the last two have no host text.
  constexpr std::string_view xml = R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="x">
  <OutgoingServer type="SMTP">
    <hostname>smtp.%EMAILDOMAIN%</hostname><port>587</port>
    <socketType>STARTTLS</socketType><username>%EMAILLOCALPART%</username>
  </OutgoingServer>
  <incomingServer type="pop3"><hostname>pop</hostname><port>995</port><username>u</username></incomingServer>
  <incomingServer TYPE=" imap"><hostname>imap</hostname><port>993</port><username>x</username></incomingServer>
  <incomingServer type="imap">
    <hostname> imap.x.example </hostname><port>no</port><socketType>SSL</socketType>
    <username>%EMAILADDRESS% %emailaddress%</username>
  </incomingServer>
  <incomingServer type="imap"><hostname/><port>143</port><username>u</username></incomingServer>
  <incomingServer type="imap"><port>143</port><username>u</username></incomingServer>
</emailProvider></clientConfig>)";
  // The mixed case of the address must come through unchanged in the replaced placeholders. IMAP
  // is expected first although the SMTP element opens the document.
  auto r = read_mozilla_autoconfig(xml, "Me@X.example");
  ASSERT_TRUE(r) << r.error().to_string();
  // Attribute names are trimmed, values are not: " imap" is no IMAP server.
  const Servers want = {
      {Protocol::Imap, Socket::Ssl, "imap.x.example", 0, "Me@X.example %emailaddress%"},
      {Protocol::Smtp, Socket::Starttls, "smtp.X.example", 587, "Me"},
  };
  EXPECT_EQ(*r, want);
}

TEST(MozillaAutoconfig, Errors) {
  auto no_at = read_mozilla_autoconfig("<a/>", "nobody");
  ASSERT_FALSE(no_at);
  EXPECT_EQ(no_at.error().to_string(), "Invalid email address: \"nobody\"");
  // A mismatched closing tag, an unclosed root and a stray bracket after a complete root.
  for (std::string_view bad : {"<a><b></a>", "<a>", "<a></a><"}) {
    auto r = read_mozilla_autoconfig(bad, "a@b");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().to_string().starts_with("XML error at position ")) << r.error().to_string();
  }
  // Well-formed XML without servers is a success with an empty list, not an error.
  auto empty = read_mozilla_autoconfig("<clientConfig/>", "a@b");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(MozillaAutoconfig, Placeholders) {
  // The local part holds an '@' of its own and must be inserted as passed, without being split
  // again.
  EXPECT_EQ(replace_autoconfig_placeholders("%EMAILLOCALPART%@%EMAILDOMAIN%|%EMAILADDRESS%",
                                            "a@b@c", "a@b", "c"),
            "a@b@c|a@b@c");
  EXPECT_EQ(replace_autoconfig_placeholders("%EmailDomain%", "a@b", "a", "b"), "%EmailDomain%");
}

TEST(OutlookAutodiscover, SectionsAndRedirects) {
  // "OFF" still means automatic security, while "off" gives plain: the reader reports what the
  // document says, and the fetching layer replaces plain afterwards. The last section is dropped
  // for its missing port.
  constexpr std::string_view xml = R"(<Autodiscover><Response><Account>
  <Protocol><Type>IMAP</Type><Server>imap.x.example</Server><Port>993</Port><SSL>OFF</SSL></Protocol>
  <Protocol><Type>SMTP</Type><Server>smtp.x.example</Server><Port>25</Port><SSL>off</SSL></Protocol>
  <Protocol><Type>POP3</Type><Server>pop</Server><Port>995</Port></Protocol>
  <Protocol><Type>IMAP</Type><Server>noport</Server></Protocol>
</Account></Response></Autodiscover>)";
  auto r = read_outlook_autodiscover(xml);
  ASSERT_TRUE(r) << r.error().to_string();
  const Servers want = {{Protocol::Imap, Socket::Automatic, "imap.x.example", 993, ""},
                        {Protocol::Smtp, Socket::Plain, "smtp.x.example", 25, ""}};
  EXPECT_EQ(std::get<Servers>(*r), want);

  // The complete IMAP section before the redirect must not win over it. The URL comes back trimmed
  // and with its entity decoded.
  auto redirect = read_outlook_autodiscover(
      "<a><Protocol><Type>IMAP</Type><Server>s</Server><Port>1</Port></Protocol>"
      "<RedirectUrl> https://y.example/a?b=1&amp;c=2 </RedirectUrl></a>");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(std::get<AutodiscoverRedirect>(*redirect).url, "https://y.example/a?b=1&c=2");
  auto bad = read_outlook_autodiscover("<a><b></c></a>");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("XML error at position "));
}

}  // namespace
}  // namespace avelin
