#include "provider/provider.hpp"

#include <gtest/gtest.h>

namespace avelin {
namespace {

// Only the fictitious records on reserved names; the real rows may change.
TEST(ProviderDatabase, DomainPatternsAndIds) {
  struct Case {
    const char* domain;
    const char* id;  // nullptr: no provider
  };
  const std::vector<Case> cases = {
      {"example.org", "example.org"},       {"EXAMPLE.Org", "example.org"},
      {"lists.example.org", "example.org"}, {"a.b.provider.example", "provider.example"},
      {"Provider.Example", "provider.example"},
      {"mail.example.net", "example.net"},  // a plain pattern of its own
      {"x.mail.example.net", nullptr},      // plain patterns match no subdomain
      {"sub.example.net", nullptr},         {"notexample.org", nullptr},
      {"", nullptr},                        {"nothing.invalid", nullptr},
  };
  for (const auto& c : cases) {
    const Provider* p = get_provider_by_domain(c.domain);
    if (!c.id) {
      EXPECT_EQ(p, nullptr) << c.domain;
    } else {
      ASSERT_NE(p, nullptr) << c.domain;
      EXPECT_EQ(p->id, c.id) << c.domain;
      EXPECT_EQ(get_provider_by_id(c.id), p);
    }
  }
  EXPECT_EQ(get_provider_by_id("Example.org"), nullptr);
  EXPECT_EQ(get_provider_by_id("no.such.id"), nullptr);
  // A record without servers is still found.
  ASSERT_NE(get_provider_by_id("example.org"), nullptr);
  EXPECT_TRUE(get_provider_by_id("example.org")->server.empty());
}

TEST(ProviderDatabase, RecordsAreConsistent) {
  for (const auto& p : provider_records()) {
    EXPECT_EQ(get_provider_by_id(p.id), &p) << p.id;  // ids are unique
    EXPECT_EQ(p.before_login_hint.empty(), p.status == ProviderStatus::Works) << p.id;
    EXPECT_TRUE(p.overview_page.starts_with("https://")) << p.id;
    for (const auto& s : p.server) EXPECT_NE(s.socket, Socket::Automatic) << p.id;
  }
  for (const auto& d : provider_domains()) EXPECT_NE(d.provider, nullptr) << d.pattern;
}

}  // namespace
}  // namespace avelin
