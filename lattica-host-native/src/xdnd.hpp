#pragma once
// The drop-target side of the XDND protocol (version 5) for one window: files
// offered as "text/uri-list" are accepted with the copy action while they are
// over the window, and read from the selection when dropped. [main-thread]
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "x11.hpp"

namespace lattica::host::xdnd {

struct Dropped {
  std::vector<std::string> paths;
  double x = 0.0, y = 0.0;  // in the window, physical pixels
};

class Target {
 public:
  // Marks `window` (and only it) as a drop target.
  Target(std::shared_ptr<x11::Connection> conn, xcb_window_t window);
  // A client message or selection notification for the window; answers the
  // files of a completed drop.
  std::optional<Dropped> on_event(const xcb_generic_event_t* event);

 private:
  void status(bool accept);
  void finished(bool accepted);

  std::shared_ptr<x11::Connection> conn_;
  xcb_window_t window_;
  xcb_window_t source_ = XCB_WINDOW_NONE;
  bool offers_uris_ = false;
  std::uint32_t version_ = 0;
  double x_ = 0.0, y_ = 0.0;
};

}  // namespace lattica::host::xdnd
