#include "config/support_contact.hpp"

#include <gtest/gtest.h>

namespace avelin {
namespace {

// No deployment, no address: nothing built in points users at a domain nobody chose.
TEST(SupportContact, EmptyUntilSetAndEachPartOptional) {
  EXPECT_TRUE(support_contact().email.empty());
  EXPECT_TRUE(support_contact().url.empty());
  struct Case {
    SupportContact contact;
    const char* text;
  } cases[] = {
      {{"", ""}, ""},
      {{"help@example.org", ""}, "help@example.org"},
      {{"", "https://forum.example.org"}, "https://forum.example.org"},
      {{"help@example.org", "https://forum.example.org"},
       "help@example.org or https://forum.example.org"},
  };
  for (const auto& c : cases) EXPECT_EQ(support_contact_text(c.contact), c.text);
  set_support_contact({"help@example.org", ""});
  EXPECT_EQ(support_contact().email, "help@example.org");
  set_support_contact({});
}

}  // namespace
}  // namespace avelin
