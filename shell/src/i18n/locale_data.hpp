// Translation files: the locales folder ("_languages.json", "en.json",
// "_untranslated_en.json" and one file per locale), the language list, and the merged
// messages of one locale over the English ones.
#pragma once

#include <boost/json/value.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace avelin::shell {

// Codes of the errors (Error::code<I18nError>()); texts as the interface shows them.
enum class I18nError {
  Store,
  Korvel,
  Sanitization,
  LocaleNotFound,
  InvalidLocaleDir,
  NoValidLocaleDirFound,
  IO,
  Json,
  BaseLocaleExtraction,
  Other,
};

enum class TextDirection { Ltr, Rtl };

struct Language {
  std::string name;
  TextDirection dir = TextDirection::Ltr;
};

using Messages = std::map<std::string, std::map<std::string, std::string>>;

struct LocaleData {
  std::string locale;
  Messages messages;
  TextDirection dir = TextDirection::Ltr;
  // {"locale", "dir", "messages"}, in that order.
  boost::json::value to_json() const;
};

inline constexpr const char* kLocaleDirVariable = "AVELIN_LOCALE_DIR";

bool is_valid_locale_dir(const std::filesystem::path& dir);
// The variable's folder when set (and then it must be valid), else "_locales" in
// `resource_dir`.
Result<std::filesystem::path> choose_locales_dir(const std::filesystem::path& resource_dir,
                                                 const std::optional<std::string>& variable);
// `choose_locales_dir` with the process environment.
Result<std::filesystem::path> locales_dir_from_env(const std::filesystem::path& resource_dir);

Result<std::map<std::string, Language>> load_language_map(const std::filesystem::path& dir);
// (code, display name), by code in byte order.
Result<std::vector<std::pair<std::string, std::string>>> language_list(const std::filesystem::path& dir);
Result<LocaleData> load_locale_data(const std::filesystem::path& dir, const std::string& locale);
// The stored language's messages, or English's when that language cannot be loaded (one this
// build does not list, a broken file): a choice stored once must not keep the program or its
// page from starting. Only English failing too is an error.
Result<LocaleData> load_stored_locale_data(const std::filesystem::path& dir, const std::string& locale);

}  // namespace avelin::shell
