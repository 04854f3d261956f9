/*
 * Checks which events the two emitters send, and in what order, by emptying the context's event
 * queue before a call and comparing what is in it afterwards. Info events are dropped while
 * draining, so log lines do not disturb the exact comparisons.
 */
#include "contact/contact_events.hpp"

#include <gtest/gtest.h>

#include "test_support/test_context.hpp"

namespace avelin {
namespace {

std::vector<EventType> drain_contact_events(testing::TestContext& t) {
  std::vector<EventType> out;
  // Stops at the first empty receive, so it takes what is already queued and does not wait for
  // more.
  while (auto e = t.emitter->try_recv()) {
    if (std::holds_alternative<event::Info>(e->typ)) continue;
    out.push_back(e->typ);
  }
  return out;
}

TEST(LocationEvents, LocationChangedAndTheMapsApp) {
  testing::TestContext t;
  drain_contact_events(t);
  ASSERT_TRUE(emit_location_changed(*t, std::nullopt));
  EXPECT_EQ(drain_contact_events(t), std::vector<EventType>{event::LocationChanged{std::nullopt}});
  ASSERT_TRUE(t->set_config(Config::WebxdcIntegration, "42"));
  // Removes whatever set_config itself emitted, so that the next comparison holds the events of
  // one call.
  drain_contact_events(t);
  ASSERT_TRUE(emit_location_changed(*t, ContactId{10}));
  EXPECT_EQ(drain_contact_events(t), (std::vector<EventType>{event::LocationChanged{ContactId{10}},
                                              event::WebxdcStatusUpdate{MsgId{42}, {}}}));
}

TEST(LocationEvents, ChatlistItemOfTheContactsChat) {
  testing::TestContext t;
  ASSERT_TRUE(
      t->sql.execute("INSERT INTO contacts (id, addr) VALUES (10, 'a@x'), (11, 'b@x'), (12, "
                     "'c@x'), (13, 'd@x');"));
  // 10: an open chat; 11: a blocked one; 12: a contact request; 13: only a group.
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO chats (id, type, blocked) VALUES (20, 100, 0), (21, 100, 1), (22, 100, 2), "
      "(23, 120, 0)"));
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO chats_contacts (chat_id, contact_id) VALUES (20, 10), (21, 11), (22, 12), "
      "(23, 13)"));
  drain_contact_events(t);
  // Contact 99 has neither a row nor a chat. Its empty list also shows that finding no chat is not
  // logged as an error.
  struct Case {
    ContactId contact;
    std::vector<EventType> events;
  } cases[] = {
      {.contact = ContactId{10}, .events = {event::ChatlistItemChanged{ChatId{20}}}},
      {.contact = ContactId{11}, .events = {}},
      {.contact = ContactId{12}, .events = {event::ChatlistItemChanged{ChatId{22}}}},
      {.contact = ContactId{13}, .events = {}},
      {.contact = ContactId{99}, .events = {}},
  };
  for (const auto& c : cases) {
    emit_chatlist_item_changed_for_contact(*t, c.contact);
    EXPECT_EQ(drain_contact_events(t), c.events) << id_value(c.contact);
  }
  // With the database closed the lookup itself fails. The function returns nothing, so the Error
  // event is the one trace of it.
  t->sql.close();
  emit_chatlist_item_changed_for_contact(*t, ContactId{10});
  EXPECT_EQ(drain_contact_events(t), std::vector<EventType>{event::Error{
                          "failed to find chat id for contact for chatlist event: Database not "
                          "available"}});
}

}  // namespace
}  // namespace avelin
