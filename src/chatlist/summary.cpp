#include "chatlist/summary.hpp"

#include "chat/chat.hpp"
#include "contact/contact.hpp"

namespace avelin {

Result<Summary> Summary::create(const Context&, const Message& msg, const Chat&,
                                const Contact* contact) {
  Summary s;
  if (contact) s.prefix = contact->get_display_name();
  if (!msg.text.empty()) {
    s.text = msg.text;
  } else if (msg.viewtype != Viewtype::Text) {
    s.text = std::string(viewtype_name(msg.viewtype));
    if (auto name = msg.get_filename()) s.text += " – " + *name;
  }
  s.timestamp = msg.timestamp_sort;
  s.state = msg.state;
  return s;
}

}  // namespace avelin
