/*
 * Finds the locales folder and turns its JSON files into the message table of one language. The
 * folder is chosen first; loading then resolves the requested code against the language list,
 * reads the English, localized and untranslated texts, and lays them over each other. The readers
 * check the shape of the JSON and stop at the first mismatch, so a caller gets a whole table or an
 * error, never part of one. Nothing is cached between calls: a load reads the files anew, so edits
 * on disk count from the next load.
 */
#include "i18n/locale_data.hpp"

#include <sys/stat.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "util/file_names.hpp"
#include "util/safe_identifier.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kLocaleDataTarget = "avelin_korvel_lib::i18n::load";

Error i18n_error(I18nError code, std::string text) { return Error::coded(code, std::move(text)); }

Result<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // Saved before the message is built, since the allocations and calls below may overwrite
    // errno.
    int e = errno;
    return fail(i18n_error(I18nError::IO, "IO(" + std::string(std::strerror(e)) + " (os error " +
                                              std::to_string(e) + "): " + file.native() + ")"));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Error json_error(std::string what) { return i18n_error(I18nError::Json, "Json(" + std::move(what) + ")"); }

Result<json::value> parse_json(const fs::path& file) {
  AV_TRY(std::string text, read_text(file));
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return fail(json_error(ec.message() + " in " + file.filename().native()));
  return v;
}

// Expects two levels, such as {"open": {"message": "Open"}}, with strings as the only leaves. One
// entry of another shape fails the whole file, so a number or a nested object inside an entry
// makes the locale unloadable rather than dropping that key.
Result<Messages> load_messages(const fs::path& file) {
  AV_TRY(json::value v, parse_json(file));
  if (!v.is_object()) return fail(json_error("invalid type: expected a map in " + file.filename().native()));
  Messages out;
  for (const auto& [key, entry] : v.as_object()) {
    if (!entry.is_object())
      return fail(json_error("invalid type: expected a map at key " + std::string(key)));
    std::map<std::string, std::string> members;
    for (const auto& [name, text] : entry.as_object()) {
      if (!text.is_string())
        return fail(json_error("invalid type: expected a string at " + std::string(key) + "." +
                               std::string(name)));
      members[std::string(name)] = std::string(text.as_string());
    }
    // A key given twice: the later one counts.
    out[std::string(key)] = std::move(members);
  }
  return out;
}

// Whether the entry's metadata can be read; its kind does not matter.
bool entry_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

json::value LocaleData::to_json() const {
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order of the
  // members in the output.
  json::object o;
  o["locale"] = locale;
  o["dir"] = dir == TextDirection::Rtl ? "rtl" : "ltr";
  json::object m;
  for (const auto& [key, members] : messages) {
    json::object e;
    for (const auto& [k, v] : members) e[k] = v;
    m[key] = std::move(e);
  }
  o["messages"] = std::move(m);
  return o;
}

bool is_valid_locale_dir(const fs::path& dir) {
  if (!entry_exists(dir)) return false;
  // Only presence is tested here. A file with broken JSON passes and fails later, when it is
  // loaded.
  for (const char* f : {"en.json", "_languages.json", "_untranslated_en.json"})
    if (!entry_exists(dir / f)) return false;
  return true;
}

Result<fs::path> choose_locales_dir(const fs::path& resource_dir, const std::optional<std::string>& variable) {
  plog::write(plog::Level::Debug, kLocaleDataTarget, "get_locale_data " + quoted_path(resource_dir.native()));
  if (variable) {
    if (is_valid_locale_dir(*variable)) return fs::path(*variable);
    // No fall back to the built-in folder: a wrong variable is reported instead of being hidden
    // behind texts from elsewhere.
    return fail(i18n_error(
        I18nError::InvalidLocaleDir,
        "Error: Custom locale directory specified in \\`AVELIN_LOCALE_DIR\\` env var is not a valid "
        "locale directory.\n"
        "Make sure it exists and contains atleast the following files:\n"
        "- _languages.json        // index of what languages exist\n"
        "- _untranslated_en.json  // for untranslated strings\n"
        "- en.json                // for fallback\n"
        "\n"
        "Path to the invalid directory: " +
            *variable));
  }
  fs::path builtin = resource_dir / "_locales";
  if (is_valid_locale_dir(builtin)) return builtin;
  return fail(i18n_error(I18nError::NoValidLocaleDirFound, "No valid Locales Directory found"));
}

Result<fs::path> locales_dir_from_env(const fs::path& resource_dir) {
  std::optional<std::string> var;
  // getenv answers null only for an unset variable, so one set to nothing still counts as set and
  // ends in the InvalidLocaleDir error.
  if (const char* v = std::getenv(kLocaleDirVariable)) var = v;
  return choose_locales_dir(resource_dir, var);
}

// An entry is either a plain name, {"de": "Deutsch"}, or an object with both "name" and "dir",
// {"ar": {"name": "...", "dir": "rtl"}}. Other members of the object are ignored. Any entry that
// fits neither form fails the whole list, and with it the loading of every locale, because
// load_locale_data reads this list first.
Result<std::map<std::string, Language>> load_language_map(const fs::path& dir) {
  AV_TRY(json::value v, parse_json(dir / "_languages.json"));
  if (!v.is_object()) return fail(json_error("invalid type: expected a map in _languages.json"));
  std::map<std::string, Language> out;
  const Error mismatch = json_error("data did not match any variant of untagged enum Language");
  for (const auto& [code, entry] : v.as_object()) {
    Language lang;
    if (entry.is_string()) {
      // The plain form carries no direction, so the Ltr default of Language stays.
      lang.name = std::string(entry.as_string());
    } else if (entry.is_object()) {
      const auto& o = entry.as_object();
      auto* name = o.if_contains("name");
      auto* dir = o.if_contains("dir");
      if (!name || !name->is_string() || !dir || !dir->is_string()) return fail(mismatch);
      if (dir->as_string() == "ltr") lang.dir = TextDirection::Ltr;
      else if (dir->as_string() == "rtl") lang.dir = TextDirection::Rtl;
      else return fail(mismatch);
      lang.name = std::string(name->as_string());
    } else {
      return fail(mismatch);
    }
    out[std::string(code)] = std::move(lang);
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> language_list(const fs::path& dir) {
  AV_TRY(auto map, load_language_map(dir));
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [code, lang] : map) out.emplace_back(code, lang.name);  // std::map: byte order
  return out;
}

Result<LocaleData> load_locale_data(const fs::path& dir, const std::string& locale) {
  // Checked before anything else because the code becomes part of a file name below.
  if (!is_safe_identifier(locale))
    return fail(i18n_error(I18nError::Sanitization, "Error: " + locale + " is not a valid locale"));
  AV_TRY(auto languages, load_language_map(dir));
  std::string effective = locale;
  // The full code is tried first, so a listed variant such as "pt-BR" is used as it is and never
  // reduced to its base.
  auto it = languages.find(locale);
  if (it == languages.end()) {
    plog::write(plog::Level::Warn, kLocaleDataTarget,
                "locale " + locale + " not found, but it is a dialect/variant, so trying to fallback to base language");
    // For "pt-BR" the hyphen is at 2 and the base is "pt". A code without a hyphen gives npos, so
    // the base is the whole code again, the second lookup misses too, and the answer is
    // LocaleNotFound.
    std::string base = locale.substr(0, locale.find('-'));
    plog::write(plog::Level::Info, kLocaleDataTarget, "base_locale: " + base + " locale:" + locale);
    it = languages.find(base);
    if (it == languages.end())
      return fail(i18n_error(I18nError::LocaleNotFound,
                             "Error: Locale " + base + " was not found in _languages.json"));
    // From here on the base stands for the requested code: it names the file and is what
    // LocaleData::locale reports, so callers may get back another code than they passed.
    effective = base;
  }
  // The direction comes from the language list, not from the message file, so it is known before
  // any messages are read.
  const TextDirection direction = it->second.dir;
  AV_TRY(Messages untranslated, load_messages(dir / "_untranslated_en.json"));
  AV_TRY(Messages merged, load_messages(dir / "en.json"));
  // A safe identifier has no separator, so the file name is its own last component.
  fs::path file = dir / (effective + ".json");
  if (!entry_exists(file)) {
    plog::write(plog::Level::Error, kLocaleDataTarget,
                "Unable to find language file for " + effective + " in " + quoted_path(file.native()) +
                    ", defaulting to english");
    file = dir / "en.json";
  }
  AV_TRY(Messages localized, load_messages(file));
  // Entries are replaced whole, not member by member: if English has "message" and "description"
  // for a key and the locale has only "message", the result has no "description". Keys the locale
  // lacks keep their English entry.
  for (auto& [k, v] : localized) merged[k] = std::move(v);
  // Laid on last, so a key in _untranslated_en.json wins even over a translation of the same key.
  for (auto& [k, v] : untranslated) merged[k] = std::move(v);
  return LocaleData{effective, std::move(merged), direction};
}

Result<LocaleData> load_stored_locale_data(const fs::path& dir, const std::string& locale) {
  auto data = load_locale_data(dir, locale);
  // For "en" the error is returned as it is, since a second attempt would only read the same files
  // again.
  if (data || locale == "en") return data;
  plog::write(plog::Level::Error, kLocaleDataTarget,
              "the stored locale " + quoted_path(locale) + " cannot be loaded, using en: " + data.error().to_string());
  return load_locale_data(dir, "en");
}

}  // namespace avelin::shell
