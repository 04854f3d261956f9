// The one failure type of the webxdc commands; the page receives its text only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/error.hpp"

namespace avelin::shell {

// Pairs a kind with text that is finished when the error is made. The static functions below keep
// the wording in one place, so commands should build errors through them and not fill in the
// fields by hand.
struct WebxdcError {
  enum class Kind {
    WindowFramework,
    SettingsStore,
    General,
    Io,
    AccountNotFound,
    WebxdcMessageNotFound,
    UrlParse,
    MenuCreation,
    InstanceNotFoundByLabel,
    GeneralDetailed,
    BlackholeProxy,
    ChannelNotInitialized,
    InstanceWithoutWindow,
  };
  Kind kind;
  std::string text;

  // to_string() gives the message with its causes, so unlike general() this shows the page the
  // whole chain.
  static WebxdcError window_framework(const Error& e) { return {Kind::WindowFramework, e.to_string()}; }
  static WebxdcError settings_store(const Error& e) { return {Kind::SettingsStore, e.to_string()}; }
  // Only the outermost context text reaches the page.
  static WebxdcError general(const Error& e) { return {Kind::General, std::string(e.outermost())}; }
  static WebxdcError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  static WebxdcError account_not_found(uint32_t account) {
    return {Kind::AccountNotFound, "av account not found " + std::to_string(account)};
  }
  // Account 1 and message 12 give "webxdc message not found acc:1 msg:12".
  static WebxdcError message_not_found(uint32_t account, uint32_t msg) {
    return {Kind::WebxdcMessageNotFound,
            "webxdc message not found acc:" + std::to_string(account) + " msg:" + std::to_string(msg)};
  }
  static WebxdcError url_parse(std::string parser_text) { return {Kind::UrlParse, std::move(parser_text)}; }
  static WebxdcError menu_creation(const std::string& t) { return {Kind::MenuCreation, "MenuCreation " + t}; }
  static WebxdcError instance_not_found_by_label(const std::string& label) {
    return {Kind::InstanceNotFoundByLabel, "webxdc message not found by window label:" + label};
  }
  // The whole chain: the message, then its causes.
  static WebxdcError general_detailed(const Error& e) { return {Kind::GeneralDetailed, "Error: " + e.to_string()}; }
  // Takes no cause: the text is fixed, and the caller has no error detail to pass on.
  static WebxdcError blackhole_proxy() {
    return {Kind::BlackholeProxy, "failed to make a dummy blackhole proxy, webxdc network isolation might not work"};
  }
  static WebxdcError channel_not_initialized() { return {Kind::ChannelNotInitialized, "channel not initialized yet"}; }
  // Used when the instance table has an entry but the app knows no window under its label.
  static WebxdcError instance_without_window() {
    return {Kind::InstanceWithoutWindow, "instance exists, but window missing"};
  }
};

// A command's refusal: the page gets the error's text.
inline std::unexpected<std::string> refuse(const WebxdcError& e) {
  // The kind is dropped here, so the page can tell failures apart only by their wording; changing
  // a text changes what it sees.
  return std::unexpected(e.text);
}

}  // namespace avelin::shell
