/*
 * Keeps one contact for the whole process behind a mutex, replaced whole and handed out as a copy.
 */
#include "config/support_contact.hpp"

#include <mutex>

namespace avelin {

namespace {

std::mutex support_mu;

SupportContact& stored() {
  // Built on first use, so a call during static initialisation finds it ready.
  static SupportContact contact;
  return contact;
}

}  // namespace

void set_support_contact(SupportContact contact) {
  std::lock_guard lock(support_mu);
  stored() = std::move(contact);
}

SupportContact support_contact() {
  std::lock_guard lock(support_mu);
  return stored();
}

std::string support_contact_text(const SupportContact& contact) {
  if (contact.email.empty()) return contact.url;
  if (contact.url.empty()) return contact.email;
  return contact.email + " or " + contact.url;
}

}  // namespace avelin
