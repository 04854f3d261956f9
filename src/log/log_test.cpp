#include "log/log.hpp"

#include <gtest/gtest.h>

#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "test_support/process_log.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

// The log calls remember what each call site's lines start with: more sites than they keep,
// visited in changing orders and from two threads, must each still show their own place.
TEST(Log, EveryLineShowsItsOwnCallSite) {
  testing::TestContext t(false);
  const std::source_location sites[] = {
      std::source_location::current(), std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
      std::source_location::current(),
  };
  // Two sites on one line differ in their column only, which the lines do not show.
  ASSERT_EQ(sites[0].line(), sites[1].line());
  const std::size_t n = std::size(sites);
  std::vector<std::size_t> order;
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < n; ++i) order.push_back(round == 1 ? n - 1 - i : (i * 7) % n);

  auto expected = [&](std::size_t i, std::size_t k) {
    return "src/log/log_test.cpp:" + std::to_string(sites[i].line()) + ": line " +
           std::to_string(k);
  };
  t.take_events();
  std::string process_log;
  {
    testing::ProcessLogFile log(plog::Level::Info);
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k % 2)
        log_warn(*t, "line " + std::to_string(k), sites[order[k]]);
      else
        log_info(*t, "line " + std::to_string(k), sites[order[k]]);
    }
    std::thread other([&] { log_info(*t, "line " + std::to_string(order.size()), sites[5]); });
    other.join();
    process_log = log.text();
  }
  std::vector<std::string> want;
  for (std::size_t k = 0; k < order.size(); ++k)
    want.push_back((k % 2 ? "W: " : "I: ") + expected(order[k], k));
  want.push_back("I: " + expected(5, order.size()));
  EXPECT_EQ(t.take_events(), want);

  // The process log names the module the site lies in, before the text.
  for (std::size_t k = 0; k < order.size(); ++k)
    EXPECT_NE(process_log.find("avelin::log: account_id=" + std::to_string(t->get_id()) + " " +
                               expected(order[k], k) + "\n"),
              std::string::npos)
        << k;
}

}  // namespace
}  // namespace avelin
