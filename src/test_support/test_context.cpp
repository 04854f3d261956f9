/*
 * Gives a test its own folder and account, and turns the account's events into short strings that
 * can be compared. A TestContext takes its emitter before it opens the account, and both take
 * functions drain that one emitter, so an event read by one is gone for the other. The runtime and
 * the set of trusted CA files are shared by the whole process instead and are set up on first use.
 */
#include "test_support/test_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "net/tls.hpp"

namespace avelin::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "avelin-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so path_ may be set from tmpl only after the
  // call.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports a failed removal instead of throwing out of the
  // destructor; the code is then ignored.
  std::filesystem::remove_all(path_, ec);
}

TestContext::TestContext(bool open, std::string passphrase) {
  ctx = std::make_shared<Context>(dir.path() / "acc" / "av.db");
  // Taken before open, so that events sent while opening are received as well.
  emitter = ctx->events().get_emitter();
  if (open) {
    auto r = ctx->open(passphrase);
    // A plain false counts as a failure just like an error, but only the error has a text to add.
    if (!r || !*r)
      ADD_FAILURE() << "opening the test account failed"
                    << (r ? std::string() : ": " + r.error().to_string());
  }
}

std::vector<std::string> TestContext::take_events() {
  std::vector<std::string> out;
  while (auto e = emitter->try_recv()) {
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          // The lambda is compiled once for each event type, so the tests must be `if constexpr`:
          // k.msg would not compile for a type without that field. Events of other kinds are taken
          // from the channel and dropped.
          if constexpr (std::is_same_v<K, event::Info>) out.push_back("I: " + k.msg);
          if constexpr (std::is_same_v<K, event::Warning>) out.push_back("W: " + k.msg);
          if constexpr (std::is_same_v<K, event::Error>) out.push_back("E: " + k.msg);
          if constexpr (std::is_same_v<K, event::DeletedBlobFile>) out.push_back("D: " + k.file);
        },
        e->typ);
  }
  return out;
}

std::vector<std::string> TestContext::take_change_events() {
  std::vector<std::string> out;
  auto n = [](auto v) { return std::to_string(id_value(v)); };
  while (auto e = emitter->try_recv()) {
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          // In chat 12 this gives "MsgsChanged(12,m)" when the event names a message and
          // "MsgsChanged(12,0)" when its id is the default one.
          if constexpr (std::is_same_v<K, event::MsgsChanged>)
            out.push_back("MsgsChanged(" + n(k.chat_id) + "," + (k.msg_id != MsgId{} ? "m" : "0") +
                          ")");
          else if constexpr (std::is_same_v<K, event::ChatlistChanged>)
            out.push_back("ChatlistChanged");
          else if constexpr (std::is_same_v<K, event::ChatlistItemChanged>)
            out.push_back("ChatlistItemChanged(" + n(k.chat_id.value_or(ChatId{})) + ")");
          else if constexpr (std::is_same_v<K, event::ChatModified>)
            out.push_back("ChatModified(" + n(k.chat_id) + ")");
          else if constexpr (std::is_same_v<K, event::ChatDeleted>)
            out.push_back("ChatDeleted(" + n(k.chat_id) + ")");
          else if constexpr (std::is_same_v<K, event::MsgsNoticed>)
            out.push_back("MsgsNoticed(" + n(k.chat_id) + ")");
          else if constexpr (std::is_same_v<K, event::IncomingMsg>)
            out.push_back("IncomingMsg(" + n(k.chat_id) + ")");
          else if constexpr (std::is_same_v<K, event::MsgDelivered>)
            out.push_back("MsgDelivered(" + n(k.chat_id) + ",m)");
          else if constexpr (std::is_same_v<K, event::MsgFailed>)
            out.push_back("MsgFailed(" + n(k.chat_id) + ",m)");
          else if constexpr (std::is_same_v<K, event::ErrorSelfNotInGroup>)
            out.push_back("ErrorSelfNotInGroup");
          else if constexpr (std::is_same_v<K, event::ContactsChanged>)
            out.push_back("ContactsChanged");
          else if constexpr (std::is_same_v<K, event::LocationChanged>)
            out.push_back("LocationChanged(" + n(k.contact_id.value_or(ContactId{})) + ")");
        },
        e->typ);
  }
  return out;
}

bool has_event_ending(const std::vector<std::string>& events, std::string_view suffix) {
  for (const auto& e : events)
    if (std::string_view(e).ends_with(suffix)) return true;
  return false;
}

void trust_ca_file(const std::filesystem::path& pem_file) {
  static std::mutex mu;
  static std::set<std::filesystem::path> done;
  // Held until the certificates are added, so a second thread that asks for the same file returns
  // only once they are in place.
  std::lock_guard l(mu);
  if (!done.insert(pem_file).second) return;
  std::ifstream in(pem_file);
  std::stringstream pem;
  pem << in.rdbuf();
  net::add_trusted_root_for_tests(pem.str());
}

async::Runtime& test_runtime() {
  // Never destroyed: tasks of a test that failed half-way may still hold it at exit.
  static async::Runtime* rt = [] {
    // The initialiser of a local static runs once even when threads race to it, so no caller gets
    // the runtime before start() has returned.
    auto* r = new async::Runtime({.worker_threads = 2});
    r->start();
    return r;
  }();
  return *rt;
}

}  // namespace avelin::testing
