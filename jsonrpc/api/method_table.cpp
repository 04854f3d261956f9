/*
 * Builds the method table once and serves it in three ways: as a list, through a hash index for
 * lookups by name, and as an OpenRPC document. The area files append their entries in turn, and
 * the list and the document keep that order. The index stores pointers into the table, so the
 * table must not change once built. Some enum decoders declared with the method arguments are
 * defined here as well.
 */
#include "api/method_table.hpp"

#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"

namespace avelin::api {

namespace json = boost::json;

Result<ChatVisibility> Arg<ChatVisibility>::read(JsonIn& in) {
  // The position in this list becomes the enum value ("Pinned" gives 2), so the order must match
  // ChatVisibility.
  static constexpr std::string_view kNames[] = {"Normal", "Archived", "Pinned"};
  AV_TRY(size_t k, read_unit_variant(in, kNames));
  return static_cast<ChatVisibility>(k);
}
Result<SecurejoinSource> Arg<SecurejoinSource>::read(JsonIn& in) {
  AV_TRY(auto v, read_securejoin_source(in));
  // The reader can refuse in two ways: with an error of its own, passed on above, or with an empty
  // optional, turned into a type error here.
  if (!v) return std::unexpected(invalid_type(in, "enum SecurejoinSource"));
  return *v;
}
Result<SecurejoinUiPath> Arg<SecurejoinUiPath>::read(JsonIn& in) {
  AV_TRY(auto v, read_securejoin_ui_path(in));
  if (!v) return std::unexpected(invalid_type(in, "enum SecurejoinUiPath"));
  return *v;
}

namespace {
std::vector<MethodDecl> build_table() {
  std::vector<MethodDecl> t;
  t.reserve(165);
  append_system_methods(t);
  append_config_methods(t);
  append_chat_methods(t);
  append_message_methods(t);
  append_contact_methods(t);
  append_misc_methods(t);
  return t;
}
}  // namespace

std::span<const MethodDecl> method_table() {
  static const std::vector<MethodDecl> table = build_table();
  return table;
}

namespace {
// FNV-1a: the names are short, and a request pays this once.
uint32_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  // unsigned char keeps bytes above 127 from being sign-extended; the product wraps modulo 2^32,
  // as FNV-1a requires.
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}
}  // namespace

const MethodDecl* find_method(std::string_view name) {
  // Every request looks its method up: in an open-addressed index built once, at most a
  // quarter full, so that a name is found (or missed) after a probe or two.
  static const std::vector<const MethodDecl*> index = [] {
    // Stays a power of two so that & (size - 1) works as the modulo: 165 methods would need 660
    // slots, and doubling from 16 stops at 1024.
    size_t size = 16;
    while (size < 4 * method_table().size()) size *= 2;
    std::vector<const MethodDecl*> slots(size, nullptr);
    for (const MethodDecl& d : method_table()) {
      size_t k = name_hash(d.name) & (size - 1);
      while (slots[k]) k = (k + 1) & (size - 1);
      slots[k] = &d;
    }
    return slots;
  }();
  const size_t mask = index.size() - 1;
  // The loop ends because empty slots remain, and as entries are not removed, reaching one proves
  // the name is missing. The hash only picks the start; the full comparison decides.
  for (size_t k = name_hash(name) & mask;; k = (k + 1) & mask) {
    const MethodDecl* d = index[k];
    if (!d) return nullptr;
    if (d->name == name) return d;
  }
}

namespace {
// Rewrites "#/$defs/X" references into the document's components.
void relink(json::value& v) {
  if (auto* o = v.if_object()) {
    if (auto* r = o->if_contains("$ref"); r && r->is_string()) {
      // Cuts the prefix's eight characters: "#/$defs/CallInfo" becomes
      // "#/components/schemas/CallInfo".
      std::string s(r->as_string());
      if (s.starts_with("#/$defs/")) *r = "#/components/schemas/" + s.substr(8);
    }
    for (auto& [k, m] : *o) relink(m);
  } else if (auto* a = v.if_array()) {
    for (auto& e : *a) relink(e);
  }
}
}  // namespace

json::value openrpc_document() {
  json::value defs = schema::document().as_object()["$defs"];
  json::array methods;
  for (const MethodDecl& m : method_table()) {
    json::array params;
    for (const ParamDecl& p : m.params)
      params.push_back(json::object{{"name", p.name}, {"required", true}, {"schema", p.type}});
    json::object entry{{"name", m.name},
                       {"paramStructure", "by-position"},
                       {"params", std::move(params)},
                       {"result", json::object{{"name", "result"}, {"schema", m.result}}}};
    methods.push_back(std::move(entry));
  }
  json::value doc = json::object{
      {"openrpc", "1.2.6"},
      {"info", json::object{{"title", "Avelin JSON-RPC API"}, {"version", "1"}}},
      {"methods", std::move(methods)},
      {"components", json::object{{"schemas", std::move(defs)}}}};
  // Runs on the finished document, since references can occur in the methods' schemas and inside
  // the components.
  relink(doc);
  return doc;
}

}  // namespace avelin::api
