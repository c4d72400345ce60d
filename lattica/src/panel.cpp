/*
 * Builds and merges the replies panels return from input, and forwards a panel::Drawn's drawing
 * calls to a panel it may no longer reach.
 */
#include "lattica/editor/panel.hpp"

namespace lattica {

Reply Reply::repaint(std::vector<Rect> rects) {
  if (rects.empty()) return ignored();
  return {Kind::Repaint, std::move(rects), nullptr};
}

// a wins if moves() holds for it, then b if a is ignored or b moves; two repaints merge their rect
// lists, an ignored b keeps a, and any other pair becomes a plain handled reply.
Reply Reply::and_(Reply a, Reply b) {
  if (a.moves()) return a;
  if (a.kind == Kind::Ignored || b.moves()) return b;
  if (b.kind == Kind::Ignored) return a;
  if (a.kind == Kind::Repaint && b.kind == Kind::Repaint) {
    a.rects.insert(a.rects.end(), b.rects.begin(), b.rects.end());
    return a;
  }
  return handled();
}

namespace panel {

Rect Drawn::rect() const {
  // When try_use fails, the forwarders return an empty rect, draw nothing, or report no opaque
  // area.
  if (auto use = panel_.try_use()) return (*use)->rect();
  return {};
}

void Drawn::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& crop) {
  if (auto use = panel_.try_use()) (*use)->draw(target, transform, crop);
}

std::optional<Rect> Drawn::opaque() const {
  if (auto use = panel_.try_use()) return (*use)->opaque();
  return std::nullopt;
}

}  // namespace panel
}  // namespace lattica
