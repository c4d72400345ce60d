#pragma once
// Presents the editor's frame in its X11 window: through an MIT-SHM segment
// when the server offers one that attaches, else through PutImage requests in
// row bands under the server's request limit. [main-thread]
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lattica/core/geometry.hpp"
#include "lattica/core/raster.hpp"
#include "x11.hpp"

namespace lattica::host {

class Presenter {
 public:
  enum class Outcome { Partial, Full, Deferred };

  Presenter(std::shared_ptr<x11::Connection> connection, xcb_window_t window, xcb_gcontext_t gc);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Both sizes must be non-zero (a programming error otherwise). A segment that
  // cannot be made or attached switches to PutImage for good.
  void resize(std::uint32_t width, std::uint32_t height);
  // Presents `rects` of `frame` (or all of it when `full`, or the whole window
  // when `whole`). While the server still reads the previous image the request
  // is kept and sent on completion (`Deferred`).
  Outcome present(const core::PixmapRef& frame, std::span<const core::IRect> rects, bool full, bool whole);
  // The server finished reading the segment; sends what was deferred.
  void completed(const core::PixmapRef& frame);
  bool uses_shm() const { return segment_.shmaddr != nullptr; }
  bool busy() const { return busy_; }
  // Releases the segment (the window is going away).
  void release();

 private:
  struct Segment {
    std::uint32_t seg = 0;  // xcb_shm_seg_t
    void* shmaddr = nullptr;
    std::size_t bytes = 0;
  };
  bool make_segment();
  void send(const core::PixmapRef& frame);
  void put_bands(const core::PixmapRef& frame, const core::IRect& r);

  std::shared_ptr<x11::Connection> conn_;
  xcb_window_t window_;
  xcb_gcontext_t gc_;
  std::uint32_t width_ = 0, height_ = 0;
  bool shm_allowed_;
  Segment segment_;
  bool busy_ = false;
  bool fresh_ = true;  // nothing presented since the last resize
  bool pending_all_ = false;
  std::vector<core::IRect> pending_;
  std::vector<std::uint32_t> scratch_;
};

}  // namespace lattica::host
