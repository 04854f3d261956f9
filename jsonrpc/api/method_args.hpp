// How the method table decodes each parameter type and names it in the schema, and the
// template that turns a typed body into a table entry.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/method_table.hpp"
#include "api/types/account.hpp"
#include "api/types/chat.hpp"
#include "api/types/json_reader.hpp"
#include "api/types/message.hpp"
#include "api/types/schema.hpp"
#include "chat/chat_types.hpp"
#include "context/context.hpp"
#include "ids/ids.hpp"

namespace avelin::api {

// A list of bytes, decoded element by element as u8.
struct Bytes {
  // The wrapper gives byte lists a type of their own, so Arg picks the read_bytes specialization
  // instead of the one for vectors, which would need an Arg<uint8_t>.
  std::vector<uint8_t> data;
};
// Stock-text ids to texts.
using StockStringMap = std::map<uint32_t, std::string>;
using ConfigMap = std::map<std::string, std::optional<std::string>>;
using LatLon = std::pair<double, double>;

// An account id where the method names an account other than the one it runs on.
enum class AccountId : uint32_t {};
constexpr uint32_t id_value(AccountId id) { return static_cast<uint32_t>(id); }

// The account a method runs on: the id the caller gave, and its context, looked up before
// the body runs (a body never starts on an account that does not exist). Used like the
// context itself.
struct Account {
  uint32_t id = 0;
  // Null after decoding; detail::invoke fills it before calling the body, and both operators rely
  // on that.
  ContextRef ctx;
  Context& operator*() const { return *ctx; }
  Context* operator->() const { return ctx.get(); }
};

// Maps a body's parameter type to its decoder, read(), and its schema, type(). The primary
// template is left undefined, so a body with a parameter type that has no specialization does not
// compile; supporting a new type means adding one.
template <class T>
struct Arg;

// Ids are u32 on the wire and named by their own schema type.
template <class Id, schema::Type (*Named)()>
struct IdArg {
  static Result<Id> read(JsonIn& in) {
    AV_TRY(uint32_t v, read_u32(in));
    return Id{v};
  }
  static schema::Type type() { return Named(); }
};
template <>
struct Arg<ChatId> : IdArg<ChatId, &schema::chat_id> {};
template <>
struct Arg<MsgId> : IdArg<MsgId, &schema::msg_id> {};
template <>
struct Arg<ContactId> : IdArg<ContactId, &schema::contact_id> {};
template <>
struct Arg<AccountId> : IdArg<AccountId, &schema::account_id> {};
// Reads only the id and leaves the context null, since the lookup may have to wait for a lock and
// read() is no coroutine. invoke does the lookup for the first parameter alone, so an Account
// further down a body's list would arrive with a null context.
template <>
struct Arg<Account> {
  static Result<Account> read(JsonIn& in) {
    AV_TRY(uint32_t v, read_u32(in));
    return Account{v, nullptr};
  }
  static schema::Type type() { return schema::account_id(); }
};

template <>
struct Arg<uint32_t> {
  static Result<uint32_t> read(JsonIn& in) { return read_u32(in); }
  static schema::Type type() { return schema::u32(); }
};
template <>
struct Arg<int64_t> {
  static Result<int64_t> read(JsonIn& in) { return read_i64(in); }
  static schema::Type type() { return schema::i64(); }
};
template <>
struct Arg<double> {
  static Result<double> read(JsonIn& in) { return read_f64(in); }
  static schema::Type type() { return schema::f64(); }
};
template <>
struct Arg<bool> {
  static Result<bool> read(JsonIn& in) { return read_bool(in); }
  static schema::Type type() { return schema::boolean(); }
};
template <>
struct Arg<std::string> {
  static Result<std::string> read(JsonIn& in) { return read_string(in); }
  static schema::Type type() { return schema::string(); }
};
// Nests through the inner Arg: std::optional<std::vector<uint32_t>> reads with the optional reader
// around the list reader and gets the schema nullable(array(u32)).
template <class T>
struct Arg<std::optional<T>> {
  static Result<std::optional<T>> read(JsonIn& in) { return read_optional(in, Arg<T>::read); }
  static schema::Type type() { return schema::nullable(Arg<T>::type()); }
};
template <class T>
struct Arg<std::vector<T>> {
  static Result<std::vector<T>> read(JsonIn& in) { return read_list(in, Arg<T>::read); }
  static schema::Type type() { return schema::array(Arg<T>::type()); }
};
template <>
struct Arg<Bytes> {
  static Result<Bytes> read(JsonIn& in) {
    AV_TRY(auto b, read_bytes(in));
    return Bytes{std::move(b)};
  }
  static schema::Type type() { return schema::array(schema::u8()); }
};
template <>
struct Arg<LatLon> {
  static Result<LatLon> read(JsonIn& in) { return read_pair(in, read_f64, read_f64); }
  static schema::Type type() { return schema::pair(schema::f64(), schema::f64()); }
};
template <>
struct Arg<StockStringMap> {
  static Result<StockStringMap> read(JsonIn& in) { return read_id_map(in, read_string); }
  static schema::Type type() { return schema::id_map(schema::string()); }
};
template <>
struct Arg<ConfigMap> {
  static Result<ConfigMap> read(JsonIn& in) {
    return read_string_map(in, [](JsonIn& v) { return read_optional(v, read_string); });
  }
  static schema::Type type() {
    // Keys are free, so the schema lists no properties and constrains just the values: a string or
    // null.
    boost::json::object o{{"type", "object"}};
    o["additionalProperties"] = schema::nullable(schema::string());
    return o;
  }
};
template <>
struct Arg<EnteredLoginParam> {
  static Result<EnteredLoginParam> read(JsonIn& in) { return EnteredLoginParam::deserialize_api(in); }
  static schema::Type type() { return schema::ref("EnteredLoginParam"); }
};
template <>
struct Arg<MessageData> {
  static Result<MessageData> read(JsonIn& in) { return MessageData::read(in); }
  static schema::Type type() { return schema::ref("MessageData"); }
};
template <>
struct Arg<ApiMuteDuration> {
  static Result<ApiMuteDuration> read(JsonIn& in) { return ApiMuteDuration::read(in); }
  static schema::Type type() { return schema::ref("MuteDuration"); }
};
template <>
struct Arg<Viewtype> {
  static Result<Viewtype> read(JsonIn& in) { return read_viewtype_api(in); }
  static schema::Type type() { return schema::ref("Viewtype"); }
};
template <>
struct Arg<ChatVisibility> {
  // Defined in method_table.cpp with its own list of names; the list in the schema below must stay
  // the same as that one.
  static Result<ChatVisibility> read(JsonIn& in);
  static schema::Type type() { return schema::one_of_names({"Normal", "Archived", "Pinned"}); }
};
template <>
struct Arg<SecurejoinSource> {
  static Result<SecurejoinSource> read(JsonIn& in);
  static schema::Type type() { return schema::ref("SecurejoinSource"); }
};
template <>
struct Arg<SecurejoinUiPath> {
  static Result<SecurejoinUiPath> read(JsonIn& in);
  static schema::Type type() { return schema::ref("SecurejoinUiPath"); }
};

// A body: decoded arguments in, a JSON result or a method error out.
template <class... A>
using Body = async::Task<boost::json::value> (*)(RpcApi&, A...);

namespace detail {

// Takes a body apart at compile time. Only the specialization for function pointers is defined, so
// F must take RpcApi& first and return a Task of a JSON value.
template <auto F>
struct BodyTraits;
template <class... A, async::Task<boost::json::value> (*F)(RpcApi&, A...)>
struct BodyTraits<F> {
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t arity = sizeof...(A);
  // The added void gives the tuple an element 0 even for a body without arguments: tuple_element_t
  // is instantiated whatever the arity test says and would not compile on an empty tuple. For
  // (Account, MsgId) element 0 is Account, so the value is true.
  static constexpr bool first_is_account =
      arity > 0 && std::is_same_v<std::tuple_element_t<0, std::tuple<std::decay_t<A>..., void>>, Account>;
  static std::vector<schema::Type> types() { return {Arg<std::decay_t<A>>::type()...}; }
};

// Decodes the arguments in declaration order, the order in which they stand in the array. The &&
// fold stops at the first failure: if the second of three arguments is bad, the third is not read
// and r holds the second's error.
template <class Tuple, size_t... I>
Result<void> decode_all(JsonIn& in, Tuple& t, std::index_sequence<I...>) {
  Result<void> r = ok();
  auto one = [&](auto& slot) -> bool {
    auto v = Arg<std::decay_t<decltype(slot)>>::read(in);
    if (!v) {
      r = std::unexpected(std::move(v).error());
      return false;
    }
    slot = std::move(*v);
    return true;
  };
  (one(std::get<I>(t)) && ...);
  return r;
}

// The path of one request: decode, release the tape, look up the account, run the body. Decoding
// comes first, so a bad argument is reported as a parse error even when the account does not exist
// either.
template <auto F>
async::Awaitable<Outcome> invoke(RpcApi& api, RequestParams params) {
  using T = BodyTraits<F>;
  // Decoding assigns to these value-initialised slots, so each parameter type must be
  // default-constructible.
  typename T::Args args{};
  if constexpr (T::arity > 0) {
    JsonIn in(*params.tape, params.pos);
    in.enter();
    Result<void> decoded = decode_all(in, args, std::make_index_sequence<T::arity>{});
    if (!decoded) co_return std::unexpected(RpcError{kParseError, decoded.error().to_string()});
  }
  // The parameters are not needed any more; the body runs on its own arguments.
  params.tape.reset();
  if constexpr (T::first_is_account) {
    Account& account = std::get<0>(args);
    auto lookup = get_context_by_account_id(api, account.id);
    Result<ContextRef> ctx = co_await std::move(lookup);
    if (!ctx) co_return std::unexpected(method_failure(ctx.error()));
    account.ctx = std::move(*ctx);
  }
  // Moves the arguments out of args into the body's parameters. args itself stays in this frame
  // until the awaited body is done, so a parameter taken by reference stays valid too.
  auto call = std::apply([&api](auto&... a) { return F(api, std::move(a)...); }, args);
  Result<boost::json::value> r = co_await std::move(call);
  if (!r) co_return std::unexpected(method_failure(r.error()));
  co_return std::move(*r);
}

}  // namespace detail

// One table entry from a body and the names of its parameters.
template <auto F>
MethodDecl method(std::string_view name, std::initializer_list<std::string_view> names,
                  schema::Type result) {
  using T = detail::BodyTraits<F>;
  static_assert(T::arity <= 8);
  MethodDecl d;
  d.name = name;
  std::vector<schema::Type> types = T::types();
  size_t k = 0;
  // Pairs names with types by position. More names than parameters throw from at() while the entry
  // is built; with fewer, arity() would be lower than the number invoke decodes, so give exactly
  // one name per parameter, leaving out RpcApi&.
  for (std::string_view n : names) d.params.push_back(ParamDecl{n, std::move(types.at(k++))});
  d.result = std::move(result);
  d.invoke = &detail::invoke<F>;
  return d;
}

}  // namespace avelin::api
