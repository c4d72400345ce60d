/*
 * Turns the editor's 32-bit frames into 24-bit X images and puts the changed rectangles into the
 * window. resize must come before the first present: it sets the size, makes the shared-memory
 * segment and marks the next present as full. present gathers rectangles into pending_, or a
 * whole-window request into pending_all_, and send writes them out. Over shared memory the last
 * put asks for a completion event, and until completed runs, busy_ holds later presents back as
 * Deferred while their rectangles merge into the pending set. Without a segment, put_bands sends
 * each rectangle and nothing is deferred.
 */
#include "present.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lattica/host/present.hpp"
#include "lattica/model/param.hpp"

namespace lattica::host {

// Copies using the frame's row stride into the same offset in buffer, so buffer must hold at least
// as many pixels as the frame. The top byte is cleared because the image has depth 24.
void convert_rect(const core::PixmapRef& frame, const core::IRect& rect, std::span<std::uint32_t> buffer) {
  if (rect.empty()) return;
  // The bounds are read once: stores through `dst` could alias `rect` as far as
  // the compiler knows, which would keep the loop from becoming vector code.
  const std::size_t width = frame.width;
  const std::size_t columns = std::size_t(rect.w);
  const std::int32_t bottom = rect.bottom();
  for (std::int32_t y = rect.y; y < bottom; ++y) {
    const std::size_t row = std::size_t(y) * width + std::size_t(rect.x);
    const std::uint32_t* src = frame.data + row;
    std::uint32_t* dst = buffer.data() + row;
    for (std::size_t x = 0; x < columns; ++x) dst[x] = src[x] & 0x00FFFFFFu;
  }
}

namespace {

// Clamps to the window and returns empty when nothing is left. For example, a rectangle at x -5, y
// 10 with right 15 and bottom 18 in a 100×15 window becomes {0, 10, 15, 5}. The far edges are
// compared in 64 bits, which hold both int32 and uint32 values.
core::IRect clip(core::IRect r, std::uint32_t w, std::uint32_t h) {
  const std::int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(r.right(), w), y1 = std::min<std::int64_t>(r.bottom(), h);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0)};
}

}  // namespace

Presenter::Presenter(std::shared_ptr<x11::Connection> connection, xcb_window_t window, xcb_gcontext_t gc)
    : conn_(std::move(connection)), window_(window), gc_(gc), shm_allowed_(conn_->shm()) {}

Presenter::~Presenter() { release(); }

void Presenter::release() {
  if (!segment_.shmaddr) return;
  if (!conn_->broken()) xcb_shm_detach(conn_->get(), segment_.seg);
  shmdt(segment_.shmaddr);
  segment_ = {};
  busy_ = false;
}

bool Presenter::make_segment() {
  // Four bytes per pixel, so 1000×330 takes 1,320,000 bytes.
  const std::size_t bytes = std::size_t{width_} * height_ * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  xcb_connection_t* c = conn_->get();
  const xcb_shm_seg_t seg = xcb_generate_id(c);
  const bool ok = !x11::failed(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0));
  // Marked for removal at once: the segment goes away with its last detach,
  // also when this process or the server dies.
  shmctl(id, IPC_RMID, nullptr);
  if (!ok) {
    shmdt(addr);
    return false;
  }
  segment_ = {seg, addr, bytes};
  return true;
}

void Presenter::resize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) programming_error("presenter size must be non-zero");
  // An unchanged size keeps the segment and any pending rectangles.
  if (width == width_ && height == height_) return;
  release();
  width_ = width;
  height_ = height;
  fresh_ = true;
  // Rectangles gathered for the old size are dropped, and fresh_ makes the next present send
  // everything.
  pending_.clear();
  pending_all_ = false;
  if (shm_allowed_ && !make_segment()) shm_allowed_ = false;
}

Presenter::Outcome Presenter::present(const core::PixmapRef& frame, std::span<const core::IRect> rects, bool full,
                                      bool whole) {
  const bool everything = full || fresh_ || rects.empty();
  // Once the whole window is pending, single rectangles add nothing, so none are kept until it has
  // been sent.
  if (everything || whole) {
    pending_all_ = true;
    pending_.clear();
  } else if (!pending_all_) {
    for (const core::IRect& r : rects) {
      const core::IRect c = clip(r, width_, height_);
      if (!c.empty()) pending_.push_back(c);
    }
  }
  // The segment is not rewritten while the server may still be reading it; the gathered request
  // goes out from completed instead.
  if (busy_) return Outcome::Deferred;
  send(frame);
  return everything ? Outcome::Full : Outcome::Partial;
}

void Presenter::completed(const core::PixmapRef& frame) {
  busy_ = false;
  if (pending_all_ || !pending_.empty()) send(frame);
}

void Presenter::send(const core::PixmapRef& frame) {
  // A frame whose size differs from the last resize is not sent, and the pending set stays for a
  // later call.
  if (frame.width != width_ || frame.height != height_) return;
  std::vector<core::IRect> rects;
  if (pending_all_) {
    rects.push_back({0, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_)});
  } else {
    rects.swap(pending_);
  }
  pending_.clear();
  pending_all_ = false;
  fresh_ = false;
  if (rects.empty()) return;
  xcb_connection_t* c = conn_->get();
  if (segment_.shmaddr) {
    std::span<std::uint32_t> buffer(static_cast<std::uint32_t*>(segment_.shmaddr), std::size_t{width_} * height_);
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const core::IRect& r = rects[i];
      convert_rect(frame, r, buffer);
      // Only the last put asks for a completion event, so each send over shared memory waits for
      // exactly one completed.
      const bool last = i + 1 == rects.size();
      xcb_shm_put_image(c, window_, gc_, static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_),
                        static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                        static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h),
                        static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y), 24,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, last ? 1 : 0, segment_.seg, 0);
    }
    busy_ = true;
  } else {
    for (const core::IRect& r : rects) put_bands(frame, r);
  }
  xcb_flush(c);
}

void Presenter::put_bands(const core::PixmapRef& frame, const core::IRect& r) {
  // One request must stay under the server's limit or the connection dies.
  const std::size_t row_bytes = std::size_t(r.w) * 4;
  // 64 bytes are left for the request header, and a limit of 64 or less falls back to one row per
  // request. With a 262,144-byte limit and a 1000-pixel width, each row is 4000 bytes and 65 rows
  // fit, so 330 rows take six requests, the last with 5 rows.
  const std::size_t room = conn_->max_request_bytes() > 64 ? conn_->max_request_bytes() - 64 : row_bytes;
  const std::int32_t rows = static_cast<std::int32_t>(std::max<std::size_t>(1, room / row_bytes));
  for (std::int32_t y = r.y; y < r.bottom(); y += rows) {
    const std::int32_t h = std::min<std::int32_t>(rows, static_cast<std::int32_t>(r.bottom() - y));
    scratch_.resize(std::size_t(r.w) * h);
    for (std::int32_t k = 0; k < h; ++k) {
      const std::uint32_t* src = frame.data + std::size_t(y + k) * frame.width + r.x;
      std::uint32_t* dst = scratch_.data() + std::size_t(k) * r.w;
      for (std::int32_t x = 0; x < r.w; ++x) dst[x] = src[x] & 0x00FFFFFFu;
    }
    xcb_put_image(conn_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(r.w),
                  static_cast<std::uint16_t>(h), static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(y), 0, 24,
                  static_cast<std::uint32_t>(scratch_.size() * 4), reinterpret_cast<const std::uint8_t*>(scratch_.data()));
  }
}

}  // namespace lattica::host
