// The request frame: the method table against the API's fixed list, and the frame's errors
// over every method.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "api/method_table.hpp"
#include "rpc_fixture.hpp"

namespace avelin::testing {
namespace {

// The API's methods in order with their arities, as the interface expects them.
constexpr std::string_view kExpected =
    "sleep 1 check_email_validity 1 get_system_info 0 get_next_event 0 add_account 0 "
    "migrate_account 1 remove_account 1 get_all_account_ids 0 select_account 1 "
    "get_selected_account_id 0 set_accounts_order 1 get_all_accounts 0 start_io_for_all_accounts 0 "
    "stop_io_for_all_accounts 0 background_fetch 1 stop_background_fetch 0 start_io 1 stop_io 1 "
    "get_account_info 1 get_push_state 1 get_account_file_size 1 get_provider_info 2 is_configured 1 "
    "get_info 1 get_storage_usage_report_string 1 get_blob_dir 1 get_migration_error 1 "
    "copy_to_blob_dir 2 set_config 3 batch_set_config 2 set_config_from_qr 2 check_qr 2 get_config 2 "
    "batch_get_config 2 set_stock_strings 1 configure 1 add_or_update_transport 2 add_transport 2 "
    "add_transport_from_qr 2 list_transports 1 delete_transport 2 stop_ongoing_process 1 "
    "export_self_keys 3 import_self_keys 3 get_fresh_msgs 1 get_fresh_msg_cnt 2 get_next_msgs 1 "
    "wait_next_msgs 1 estimate_auto_deletion_count 3 initiate_autocrypt_key_transfer 1 "
    "continue_autocrypt_key_transfer 3 get_chatlist_entries 4 get_similar_chat_ids 2 "
    "get_chatlist_items_by_entries 2 get_full_chat_by_id 2 get_basic_chat_info 2 accept_chat 2 "
    "block_chat 2 delete_chat 2 get_chat_encryption_info 2 get_chat_securejoin_qr_code 2 "
    "get_chat_securejoin_qr_code_svg 2 secure_join 2 secure_join_with_ux_info 4 leave_group 2 "
    "remove_contact_from_chat 3 add_contact_to_chat 3 get_chat_contacts 2 get_past_chat_contacts 2 "
    "create_group_chat 3 create_group_chat_unencrypted 2 create_broadcast_list 1 create_broadcast 2 "
    "set_chat_name 3 set_chat_profile_image 3 set_chat_visibility 3 set_chat_ephemeral_timer 3 "
    "get_chat_ephemeral_timer 2 add_device_message 3 marknoticed_chat 2 "
    "get_first_unread_message_of_chat 2 set_chat_mute_duration 3 is_chat_muted 2 markseen_msgs 2 "
    "get_message_ids 4 get_existing_msg_ids 2 get_message_list_items 4 "
    "get_newest_message_list_items 5 get_message 2 "
    "get_message_html 2 get_messages 2 get_message_notification_info 2 delete_messages 2 "
    "delete_messages_for_all 2 get_message_info 2 get_message_info_object 2 "
    "get_message_read_receipts 2 download_full_message 2 search_messages 3 "
    "message_ids_to_search_results 2 save_msgs 2 get_contact 2 create_contact 3 "
    "create_chat_by_contact_id 2 block_contact 2 unblock_contact 2 get_blocked_contacts 1 "
    "get_contact_ids 3 get_contacts 3 get_contacts_by_ids 2 delete_contact 2 change_contact_name 3 "
    "get_contact_encryption_info 2 lookup_contact_id_by_addr 2 parse_vcard 1 import_vcard 2 "
    "import_vcard_contents 2 make_vcard 2 set_draft_vcard 3 get_chat_id_by_contact_id 2 "
    "get_chat_media 5 export_backup 3 import_backup 3 provide_backup 1 get_backup_qr 1 "
    "get_backup_qr_svg 1 get_backup 2 maybe_network 0 get_connectivity 1 get_connectivity_html 1 "
    "get_locations 5 send_webxdc_status_update 4 send_webxdc_realtime_data 3 "
    "send_webxdc_realtime_advertisement 2 leave_webxdc_realtime 2 get_webxdc_status_updates 3 "
    "get_webxdc_info 2 get_webxdc_href 2 get_webxdc_blob 3 set_webxdc_integration 2 "
    "init_webxdc_integration 2 place_outgoing_call 3 accept_incoming_call 3 end_call 2 call_info 2 "
    "ice_servers 1 get_http_response 2 forward_messages 3 forward_messages_to_account 4 "
    "resend_messages 2 send_sticker 3 send_reaction 3 get_message_reactions 2 send_msg 3 "
    "send_edit_request 3 can_send 2 save_msg_file 3 remove_draft 2 get_draft 2 "
    "misc_get_sticker_folder 1 misc_save_sticker 3 misc_get_stickers 1 misc_send_text_message 3 "
    "misc_send_msg 7 misc_set_draft 7 misc_send_draft 2";

// The check runs in both directions: the equal sizes and the pairwise comparison together rule out
// a missing, extra, renamed or moved method. Adding a method therefore means changing the expected
// text at the same position, the total of 166 and the tally by arity at the end.
TEST(MethodTable, NamesAndAritiesInOrder) {
  // The adjacent literals form one text of alternating names and numbers, so whitespace extraction
  // can split it without a parser. The stream needs a std::string, hence the copy from the
  // string_view.
  std::istringstream in{std::string(kExpected)};
  std::vector<std::pair<std::string, size_t>> expected;
  std::string name;
  size_t arity;
  while (in >> name >> arity) expected.emplace_back(name, arity);
  // The reading loop stops silently at the first pair it can't extract, so a slip such as "sleep
  // one" would leave a shorter list. The fixed total catches that before the list is compared with
  // the table.
  ASSERT_EQ(expected.size(), 166u);
  auto table = api::method_table();
  // This has to be fatal: the loop below runs to the table's size and indexes the expected list
  // with the same k, so a longer table would read past its end.
  ASSERT_EQ(table.size(), expected.size());
  std::map<size_t, int> by_arity;
  for (size_t k = 0; k < table.size(); ++k) {
    // The index is printed because a single inserted or dropped entry shifts what follows; the
    // first reported k is where the two lists part.
    EXPECT_EQ(table[k].name, expected[k].first) << "entry " << k;
    EXPECT_EQ(table[k].arity(), expected[k].second) << table[k].name;
    by_arity[table[k].arity()]++;
  }
  // The counts add up to the total: 10 + 36 + 74 + 35 + 6 + 3 + 2 = 166. Map equality compares
  // keys too, so a first method with six parameters would fail here until {6, 1} is added.
  EXPECT_EQ(by_arity, (std::map<size_t, int>{{0, 10}, {1, 36}, {2, 74}, {3, 35}, {4, 6}, {5, 3}, {7, 2}}));
}

using Frame = RpcFixture;

// Wrong arity, named parameters and scalar parameters, for every method: none of them may
// reach a body.
TEST_F(Frame, EveryMethodChecksItsParameterArrayFirst) {
  // Walking the table itself, not a list of names, brings a newly added method under these checks
  // without touching this test.
  for (const api::MethodDecl& m : api::method_table()) {
    std::string name(m.name);
    std::string too_long = "[";
    // The bound is inclusive, which gives one element too many: arity 2 yields "[null,null,null]"
    // and arity 0 yields "[null]". The comma goes before each element except the first.
    for (size_t k = 0; k <= m.arity(); ++k) too_long += k ? ",null" : "null";
    too_long += "]";
    auto wrong = call(name, too_long);
    ASSERT_FALSE(wrong) << name;
    // The count must be checked before any element is converted; otherwise a method whose first
    // parameter is a u32 would complain about the null instead. The wording keeps the plural
    // "arguments" for an arity of 1 as well.
    EXPECT_EQ(wrong.error(), (api::RpcError{-32602, "This method takes an array of " +
                                                        std::to_string(m.arity()) + " arguments"}))
        << name;
    // An object is refused for its shape, with -32700 and not the -32602 of a wrong count, and
    // this holds for methods without parameters too.
    auto named = call(name, R"({"accountId": 1})");
    ASSERT_FALSE(named) << name;
    EXPECT_EQ(named.error(), (api::RpcError{-32700, "invalid type: map, expected a sequence"})) << name;
    // Methods without parameters are left out because these inputs are valid for them and the call
    // would run the body.
    if (m.arity() > 0) {
      // Null counts as an array of no elements, so it gives the count error and not a type error.
      // The last form shows that whitespace around and inside the brackets makes no difference.
      for (std::string none : {"null", "[]", " [ ] "}) {
        auto absent = call(name, none);
        ASSERT_FALSE(absent) << name << " " << none;
        EXPECT_EQ(absent.error(), (api::RpcError{-32602, "This method takes an array of " +
                                                             std::to_string(m.arity()) + " arguments"}))
            << name << " " << none;
      }
    }
  }
}

TEST_F(Frame, FrameErrors) {
  struct Case {
    std::string method, params;
    api::RpcError error;
  };
  // The rows follow a request inwards: exact, case-sensitive name lookup (-32601), element count
  // (-32602), shape and element types (-32700), then failures from the body (-1). 4294967296 is
  // 2^32, one above the largest u32. The rows with account ids 1 and 7 rely on the fixture
  // starting without those accounts.
  const std::vector<Case> cases = {
      {"Sleep", "[1]", {-32601, "Method not found"}},
      {"sleep ", "[1]", {-32601, "Method not found"}},
      {"getSystemInfo", "[]", {-32601, "Method not found"}},
      {"get_system_info", "[1]", {-32602, "This method takes an array of 0 arguments"}},
      {"get_account_info", "[1, 2]", {-32602, "This method takes an array of 1 arguments"}},
      {"get_account_info", "\"1\"", {-32700, "invalid type: string \"1\", expected a sequence"}},
      {"get_account_info", "[1.0]", {-32700, "invalid type: floating point `1.0`, expected u32"}},
      {"get_account_info", "[-1]", {-32700, "invalid value: integer `-1`, expected u32"}},
      {"get_account_info", "[4294967296]", {-32700, "invalid value: integer `4294967296`, expected u32"}},
      {"get_account_info", "[\"1\"]", {-32700, "invalid type: string \"1\", expected u32"}},
      // Only the first bad argument is reported.
      {"get_config", "[\"x\", 5]", {-32700, "invalid type: string \"x\", expected u32"}},
      {"get_config", "[1, 5]", {-32700, "invalid type: integer `5`, expected a string"}},
      {"get_account_info", "[7]", {-1, "account with id 7 doesn't exist anymore"}},
      {"get_config", "[7, \"addr\"]", {-1, "account with id 7 not found"}},
      {"get_message_info", "[1, 10]", {-1, "account with id 1 not found"}},
      // Delays that are no duration fail the request alone.
      {"sleep", "[-1]", {-1, "invalid delay -1: must be a finite number of seconds from 0 to 9200000000"}},
      {"sleep", "[1e300]", {-1, "invalid delay 1e+300: must be a finite number of seconds from 0 to 9200000000"}},
      {"background_fetch", "[-0.5]", {-1, "invalid delay -0.5: must be a finite number of seconds from 0 to 9200000000"}},
  };
  for (const Case& c : cases) {
    auto o = call(c.method, c.params);
    ASSERT_FALSE(o) << c.method << " " << c.params;
    EXPECT_EQ(o.error(), c.error) << c.method << " " << c.params;
  }
}

TEST_F(Frame, ParametersMayBeAbsentOrNullForMethodsWithoutAny) {
  // The empty string stands for a request with no parameters at all.
  for (std::string params : {"", "null", "[]"}) EXPECT_TRUE(call("get_system_info", params)) << params;
  EXPECT_TRUE(ok("check_email_validity", R"(["a@example.org"])").as_bool());
  // An invalid address is an ordinary false result, not an error.
  EXPECT_FALSE(ok("check_email_validity", R"(["not an address"])").as_bool());
}

TEST_F(Frame, BodyFailureJoinsTheWholeChain) {
  Error inner("root cause");
  // Context is added to the object in place, and each call wraps what is already there, so the
  // last one added comes first in the joined message.
  inner.context("middle").context("outer");
  EXPECT_EQ(api::method_failure(inner), (api::RpcError{-1, "outer: middle: root cause"}));
  // Without context the message stands by itself, with no separator.
  EXPECT_EQ(api::method_failure(Error("alone")), (api::RpcError{-1, "alone"}));
}

}  // namespace
}  // namespace avelin::testing
