// Errors as values: every fallible operation returns Result<T>.
//
// An Error keeps a chain of context texts, outermost first ("failed to fetch raw config",
// "no SQL connection"), shown joined by ": ". Callers add context as the error passes up.
// An error may also carry a code from any enum, so that callers can tell kinds of failure
// apart without matching texts.
#pragma once

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace avelin {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) { chain_.push_back(std::move(text)); }

  // An error with a code of any enum type; `is(code)` and `code<E>()` read it back.
  template <class E>
    requires std::is_enum_v<E>
  static Error coded(E code, std::string text) {
    Error e(std::move(text));
    e.code_type_ = &typeid(E);
    e.code_ = static_cast<long long>(code);
    return e;
  }

  // Adds an outer context text (it becomes the first of the chain).
  Error& context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The chain, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The outermost text alone ("" for an empty error).
  std::string_view outermost() const { return chain_.empty() ? std::string_view{} : chain_.front(); }
  // The innermost text: the original cause.
  std::string_view root_cause() const { return chain_.empty() ? std::string_view{} : chain_.back(); }
  // All texts joined by ": ".
  std::string to_string() const;

  template <class E>
    requires std::is_enum_v<E>
  bool is(E code) const {
    return code_type_ && *code_type_ == typeid(E) && code_ == static_cast<long long>(code);
  }
  template <class E>
    requires std::is_enum_v<E>
  std::optional<E> code() const {
    if (code_type_ && *code_type_ == typeid(E)) return static_cast<E>(code_);
    return std::nullopt;
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.chain_ == b.chain_ && a.code_ == b.code_ &&
           (a.code_type_ == b.code_type_ ||
            (a.code_type_ && b.code_type_ && *a.code_type_ == *b.code_type_));
  }

 private:
  std::vector<std::string> chain_;
  const std::type_info* code_type_ = nullptr;
  long long code_ = 0;
};

// A result that must not be dropped unread: `std::expected` with the compiler's
// [[nodiscard]] check on every call that returns one.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
  // Without this, comparing two Results makes the library's templated comparisons refer to
  // themselves.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

// `return fail("text")` from a function returning any Result<T>.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
template <class E>
  requires std::is_enum_v<E>
std::unexpected<Error> fail(E code, std::string text) {
  return std::unexpected<Error>(Error::coded(code, std::move(text)));
}

// `ok()` for Result<void>.
inline Result<void> ok() { return {}; }

// Adds an outer context text to a failed result and passes a good one on unchanged.
template <class T>
Result<T> context(Result<T>&& r, std::string outer) {
  if (!r) r.error().context(std::move(outer));
  return std::move(r);
}
// The same with the text made only on failure: context_with(r, [&] { return "..."; }).
template <class T, class F>
  requires std::invocable<F>
Result<T> context_with(Result<T>&& r, F&& make_text) {
  if (!r) r.error().context(std::string(std::forward<F>(make_text)()));
  return std::move(r);
}

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, Error>> : std::true_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};
}  // namespace detail

}  // namespace avelin

// Early return on failure. In ordinary functions:
//   AV_TRY(auto x, make_x());       // declares x from the value, or returns the error
//   AV_TRY(x, make_x());            // assigns to an existing x
//   AV_CHECK(do_it());              // for Result<void>, or to ignore the value
//   AV_TRY_CTX(auto x, make_x(), "while making x");   // adds a context text on failure
// In coroutines the same with AV_CO_ in front (they use co_return).
//
// g++ 12 may destroy temporaries of a co_await expression twice: a braced awaiter
// (`co_await Ready{...}`) and temporaries passed as arguments (a lambda turned into
// std::function, a std::string made on the spot). Pass named values in coroutines.
#define AV_CAT_(a, b) a##b
#define AV_CAT(a, b) AV_CAT_(a, b)
#define AV_TMP_ AV_CAT(av_result_, __LINE__)

#define AV_TRY_IMPL_(RET, decl, expr, ...)                                      \
  auto AV_TMP_ = (expr);                                                        \
  static_assert(::avelin::detail::is_result<std::remove_cvref_t<decltype(AV_TMP_)>>::value, \
                "AV_TRY needs a Result");                                       \
  if (!AV_TMP_) {                                                               \
    __VA_OPT__(AV_TMP_.error().context(__VA_ARGS__);)                           \
    RET ::std::unexpected<::avelin::Error>(::std::move(AV_TMP_).error());       \
  }                                                                             \
  decl = ::std::move(*AV_TMP_)

#define AV_CHECK_IMPL_(RET, expr, ...)                                          \
  do {                                                                          \
    auto av_r_ = (expr);                                                        \
    static_assert(::avelin::detail::is_result<std::remove_cvref_t<decltype(av_r_)>>::value, \
                  "AV_CHECK needs a Result");                                   \
    if (!av_r_) {                                                               \
      __VA_OPT__(av_r_.error().context(__VA_ARGS__);)                           \
      RET ::std::unexpected<::avelin::Error>(::std::move(av_r_).error());       \
    }                                                                           \
  } while (0)

#define AV_TRY(decl, expr) AV_TRY_IMPL_(return, decl, expr)
#define AV_TRY_CTX(decl, expr, text) AV_TRY_IMPL_(return, decl, expr, text)
#define AV_CHECK(expr) AV_CHECK_IMPL_(return, expr)
#define AV_CHECK_CTX(expr, text) AV_CHECK_IMPL_(return, expr, text)
#define AV_CO_TRY(decl, expr) AV_TRY_IMPL_(co_return, decl, expr)
#define AV_CO_TRY_CTX(decl, expr, text) AV_TRY_IMPL_(co_return, decl, expr, text)
#define AV_CO_CHECK(expr) AV_CHECK_IMPL_(co_return, expr)
#define AV_CO_CHECK_CTX(expr, text) AV_CHECK_IMPL_(co_return, expr, text)
