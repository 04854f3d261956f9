/*
 * Checks lookups made through a test context: one stock text before and after a translation is
 * stored for it, and contact names read from rows written straight into the database.
 */
#include "stock_str/stock_context.hpp"

#include <gtest/gtest.h>

#include "contact/contact.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

TEST(StockContext, TranslatedFallsBackToTheDefault) {
  testing::TestContext t;
  EXPECT_EQ(stock_translated(*t, StockMessage::DeviceMessages), "Device messages");
  ASSERT_TRUE(
      t->stock_strings().set_translation(StockMessage::DeviceMessages, "Gerätenachrichten"));
  EXPECT_EQ(stock_translated(*t, StockMessage::DeviceMessages), "Gerätenachrichten");
}

TEST(StockContext, ContactNameOrItsIdText) {
  testing::TestContext t;
  // Each row lacks one more name source than the last, so the expected results show the order
  // name, authname, addr.
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO contacts (id, name, authname, addr) VALUES (10, 'Bob', 'Robert', 'bob@x'), "
      "(11, '', 'Alice', 'alice@x'), (12, '', '', 'carol@x')"));
  EXPECT_EQ(stock_contact_name(*t, ContactId{10}), "Bob");
  EXPECT_EQ(stock_contact_name(*t, ContactId{11}), "Alice");
  EXPECT_EQ(stock_contact_name(*t, ContactId{12}), "carol@x");
  // Contacts that cannot be loaded stand as their id's text.
  EXPECT_EQ(stock_contact_name(*t, ContactId{42}), "Contact#42");
}

}  // namespace
}  // namespace avelin
