/*
 * Checks the address classification on literals, then the endpoint filter built on it. No
 * connection is opened and the test switch is left alone, so the default filtering is what is
 * measured.
 */
#include "net/address_filter.hpp"

#include <gtest/gtest.h>

namespace avelin::net {
namespace {

TEST(AddressFilter, NonPublicAddresses) {
  struct Case {
    const char* addr;
    bool non_public;
  } cases[] = {
      {"127.0.0.1", true},   {"127.255.0.9", true},    {"10.1.2.3", true},     {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.32.0.1", false}, {"192.168.1.1", true},  {"169.254.169.254", true},
      {"100.64.0.1", true},  {"100.128.0.1", false},   {"0.0.0.0", true},      {"224.0.0.1", true},
      {"255.255.255.255", true}, {"8.8.8.8", false},   {"93.184.216.34", false}, {"::1", true},
      {"::", true},          {"fe80::1", true},        {"fc00::1", true},      {"fd12:3456::1", true},
      {"ff02::1", true},     {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", true}, {"::127.0.0.1", true},
      {"::ffff:8.8.8.8", false}, {"2001:4860:4860::8888", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_non_public_address(boost::asio::ip::make_address(c.addr)), c.non_public) << c.addr;
}

TEST(AddressFilter, PublicOnlyDropsTheOthers) {
  using boost::asio::ip::make_address;
  using boost::asio::ip::tcp;
  // One refused address does not fail the call as long as another is left.
  std::vector<tcp::endpoint> mixed = {{make_address("192.168.0.2"), 443}, {make_address("8.8.4.4"), 443}};
  auto kept = allowed_endpoints(mixed, Targets::PublicOnly);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().address().to_string(), "8.8.4.4");
  EXPECT_EQ(allowed_endpoints(mixed, Targets::Any)->size(), 2u);
  auto none = allowed_endpoints({{make_address("127.0.0.1"), 80}}, Targets::PublicOnly);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Refusing to connect to 127.0.0.1: not a public address");
}

}  // namespace
}  // namespace avelin::net
