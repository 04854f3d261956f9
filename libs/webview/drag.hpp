// Dragging files out of a window to the desktop or another program: a native drag offering
// the files as text/uri-list, with a preview image beside the cursor. It starts from the
// last mouse button press in the window, which track_button_presses keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "base/error.hpp"

typedef struct _GtkWidget GtkWidget;

namespace avelin::webview {

class Window;

struct DragOutcome {
  bool dropped = false;  // false: cancelled
  int32_t x = 0, y = 0;  // the cursor on the screen at the end
};
using DragDone = std::function<void(DragOutcome)>;

// GTK thread. Keeps the last button press on the window or on one of its views (those it has
// now) for a drag to start from. The widget form tracks one widget, for its top-level window.
void track_button_presses(Window& window);
void track_button_presses(GtkWidget* widget);

// GTK thread. Starts the drag and returns; `done` runs once on the GTK thread when the user
// drops or cancels. Fails (and `done` never runs) when the window is gone, no press was seen,
// the preview is not an image or the drag cannot start.
Result<void> start_file_drag(Window& window, std::vector<std::filesystem::path> files,
                             std::span<const uint8_t> preview_png, DragDone done);
Result<void> start_file_drag(GtkWidget* toplevel, std::vector<std::filesystem::path> files,
                             std::span<const uint8_t> preview_png, DragDone done);

}  // namespace avelin::webview
