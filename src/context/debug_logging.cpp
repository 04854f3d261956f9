/*
 * Turns account events into JSON text and hands copies of them to a writer thread.
 * set_debug_logging_xdc first saves the chosen message id in the configuration, then creates,
 * retargets or removes the DebugLogging object in the context's slot. The object's queue, target
 * id and closed flag are shared with the writer under mu_, and cv_ wakes it. debug_event_json is
 * independent of all that: it visits the event, builds a JSON value, sorts it and serializes it.
 */
#include "context/debug_logging.hpp"

#include <boost/json.hpp>

#include "base/text.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace json = boost::json;

namespace {

// Row ids appear as their number.
template <class T>
json::value jv(const T& v) {
  if constexpr (RowId<T>)
    return json::value(id_value(v));
  else
    return json::value(v);
}

// An empty optional becomes null, not a missing member: a ChatlistItemChanged without a chat gives
// {"chat_id":null}.
template <class T>
json::value opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return jv(*v);
}

// Kinds with one unnamed value: {"Kind": value}. Others: {"Kind": {fields}}.
json::value event_value(const EventType& ev) {
  auto wrap = [&](json::value inner) {
    json::object o;
    o[event_type_name(ev)] = std::move(inner);
    return json::value(std::move(o));
  };
  return std::visit(
      [&](const auto& k) -> json::value {
        using K = std::decay_t<decltype(k)>;
        using namespace event;
        // Order matters in this chain, as the first match wins. A kind without fields becomes a
        // bare string, and a kind that has a member `msg` or `file` is reduced to that member,
        // whatever else it carries.
        if constexpr (std::is_empty_v<K>) {
          return json::value(event_type_name(ev));
        } else if constexpr (requires { k.msg; }) {
          return wrap(json::value(k.msg));
        } else if constexpr (requires { k.file; }) {
          return wrap(json::value(k.file));
        } else if constexpr (std::is_same_v<K, ImexFileWritten>) {
          return wrap(json::value(k.path.string()));
        } else if constexpr (std::is_same_v<K, MsgsNoticed> || std::is_same_v<K, ChatModified>) {
          return wrap(jv(k.chat_id));
        } else if constexpr (std::is_same_v<K, ImexProgress>) {
          return wrap(json::value(k.progress));
        } else if constexpr (std::is_same_v<K, ContactsChanged> ||
                             std::is_same_v<K, LocationChanged>) {
          return wrap(opt(k.contact_id));
        } else {
          // Members are picked by name, so a new event field under another name stays out of the
          // log until it gets a line here.
          json::object f;
          if constexpr (requires { k.chat_id; }) {
            if constexpr (std::is_same_v<K, ChatlistItemChanged>)
              f["chat_id"] = opt(k.chat_id);
            else
              f["chat_id"] = jv(k.chat_id);
          }
          if constexpr (requires { k.msg_id; }) f["msg_id"] = jv(k.msg_id);
          if constexpr (requires { k.contact_id; }) f["contact_id"] = jv(k.contact_id);
          if constexpr (requires { k.progress; }) f["progress"] = k.progress;
          if constexpr (requires { k.comment; }) f["comment"] = opt(k.comment);
          if constexpr (requires { k.text; }) f["text"] = k.text;
          if constexpr (requires { k.href; }) f["href"] = opt(k.href);
          if constexpr (requires { k.reaction; })
            f["reaction"] = json::object{{"reaction", k.reaction.reaction}};
          // A duration of 60 gives {"Enabled":{"duration":60}}; no duration gives the string
          // "Disabled".
          if constexpr (requires { k.timer; }) {
            if (k.timer.duration)
              f["timer"] = json::object{{"Enabled", json::object{{"duration", *k.timer.duration}}}};
            else
              f["timer"] = "Disabled";
          }
          if constexpr (requires { k.chat_type; }) f["chat_type"] = chattype_name(k.chat_type);
          if constexpr (requires { k.key; }) f["key"] = config_key_serialized_name(k.key);
          if constexpr (requires { k.status_update_serial; })
            f["status_update_serial"] = jv(k.status_update_serial);
          // Bytes are written as numbers, so 0 and 255 give [0,255].
          if constexpr (requires { k.data; }) {
            json::array a;
            for (uint8_t b : k.data)
              a.push_back(b);
            f["data"] = std::move(a);
          }
          if constexpr (requires { k.place_call_info; }) f["place_call_info"] = k.place_call_info;
          if constexpr (requires { k.has_video; }) f["has_video"] = k.has_video;
          if constexpr (requires { k.accept_call_info; })
            f["accept_call_info"] = k.accept_call_info;
          if constexpr (requires { k.n; }) f["n"] = k.n;
          return wrap(std::move(f));
        }
      },
      ev);
}

// Boost.JSON keeps insertion order; the log wants the members sorted by name.
json::value sorted(const json::value& v) {
  if (v.is_object()) {
    std::vector<std::pair<std::string, json::value>> members;
    for (const auto& m : v.as_object())
      members.emplace_back(std::string(m.key()), sorted(m.value()));
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    json::object o;
    for (auto& [k, val] : members)
      o[k] = std::move(val);
    return o;
  }
  // Elements keep their places; only the objects inside them are reordered.
  if (v.is_array()) {
    json::array a;
    for (const auto& e : v.as_array())
      a.push_back(sorted(e));
    return a;
  }
  return v;
}

}  // namespace

std::string debug_event_json(const EventType& event) {
  return json::serialize(sorted(event_value(event)));
}

// The thread starts in the body, when the mutex, queue and flag it shares are already constructed.
DebugLogging::DebugLogging(Context& ctx, MsgId msg_id) : ctx_(ctx), msg_id_(msg_id) {
  writer_ = std::thread([this] { loop(); });
}

DebugLogging::~DebugLogging() {
  stop_and_join();
}

MsgId DebugLogging::msg_id() const {
  std::lock_guard l(mu_);
  return msg_id_;
}

// Affects later events only: offer copies the id into each item, so what is already queued still
// goes to the previous app.
void DebugLogging::set_msg_id(MsgId id) {
  std::lock_guard l(mu_);
  msg_id_ = id;
}

void DebugLogging::offer(const EventType& event) {
  int64_t now = unix_time_now();
  {
    std::lock_guard l(mu_);
    // Dropping here keeps the emitter from waiting on a slow writer and bounds the memory used.
    if (closed_ || queue_.size() >= capacity) return;
    queue_.push_back(DebugLogItem{event, now < 0 ? 0 : now, msg_id_});
  }
  cv_.notify_one();
}

// May be called again, as the destructor does after an explicit call: the thread is then no longer
// joinable.
void DebugLogging::stop_and_join() {
  {
    std::lock_guard l(mu_);
    closed_ = true;
  }
  cv_.notify_one();
  // A thread cannot join itself, so a call from the writer only closes the queue.
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

// DebugLogging::loop, the writer that stores each copy as an update of the app, is
// "webxdc/debug_log_writer.cpp".

Result<void> set_debug_logging_xdc(Context& ctx, std::optional<MsgId> msg_id) {
  const std::string key(config_key_name(Config::DebugLogging));
  if (msg_id) {
    // Saved before the slot is touched, so a failed write leaves the current registration running.
    AV_CHECK(ctx.sql.set_raw_config(key, std::to_string(id_value(*msg_id))));
    {
      std::unique_lock l(ctx.debug_logging_lock());
      auto& slot = ctx.debug_logging_slot();
      if (slot)
        slot->set_msg_id(*msg_id);
      else
        slot = std::make_unique<DebugLogging>(ctx, *msg_id);
    }
    log_info(ctx, "replacing logging webxdc");
  } else {
    AV_CHECK(ctx.sql.set_raw_config(key, std::nullopt));
    // Taken out under the lock but joined after its release, so that nobody needing the lock waits
    // while the writer empties its queue.
    std::unique_ptr<DebugLogging> old;
    {
      std::unique_lock l(ctx.debug_logging_lock());
      old = std::move(ctx.debug_logging_slot());
    }
    // The writer stores what is still queued, then ends.
    if (old) old->stop_and_join();
    log_info(ctx, "removing logging webxdc");
  }
  return ok();
}

}  // namespace avelin
