// Camera and microphone: what the main window's page may use, and the page's request command.
#pragma once

#include <string>

namespace avelin::shell {

// The main view's answer to a permission request of the engine, by the framework's kind:
// the microphone (voice messages) and the camera (scanning QR codes) only. Every other
// request, and every request of another view, is denied.
bool main_view_permission(const std::string& kind);

}  // namespace avelin::shell
