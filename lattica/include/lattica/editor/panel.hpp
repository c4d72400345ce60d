#pragma once
// Everything that opens over the faceplate (menus, dialogs, lists, text fields,
// the preset browser) is a Panel; a panel answers input and polls with a Reply
// that the view applies.
#include <memory>
#include <optional>
#include <vector>

#include "lattica/core/compositor.hpp"
#include "lattica/core/input.hpp"
#include "lattica/core/raster.hpp"
#include "lattica/editor/exclusive.hpp"
#include "lattica/model/binding.hpp"
#include "lattica/model/geometry.hpp"

namespace lattica {

class EditorState;
class Panel;

// What a panel did with an input or a poll.
struct Reply {
  enum class Kind : std::uint8_t {
    Ignored,  // the input was not used
    Handled,  // used; the panel may have changed anywhere within its rectangle
    Repaint,  // used; redraw `rects` (logical units)
    Close,    // close this panel
    Open,     // open `panel` on top of this one
    Replace,  // close this panel and open `panel` in its place
  };

  Kind kind = Kind::Ignored;
  std::vector<Rect> rects;
  std::unique_ptr<Panel> panel;

  static Reply ignored() { return {}; }
  static Reply handled() { return {Kind::Handled, {}, nullptr}; }
  // Repaint for a non-empty list, Ignored for an empty one.
  static Reply repaint(std::vector<Rect> rects);
  static Reply close() { return {Kind::Close, {}, nullptr}; }
  static Reply open(std::unique_ptr<Panel> panel) { return {Kind::Open, {}, std::move(panel)}; }
  static Reply replace(std::unique_ptr<Panel> panel) { return {Kind::Replace, {}, std::move(panel)}; }

  // The reply of a panel made of parts (`and` is a keyword): a closing or
  // opening `a` wins, then a closing or opening `b`; an ignored part yields to
  // the other; two repaints join their rectangles; anything else is Handled.
  static Reply and_(Reply a, Reply b);

  // Close, Open or Replace: the reply changes the panel stack.
  bool moves() const { return kind == Kind::Close || kind == Kind::Open || kind == Kind::Replace; }
};

// What an open panel asks to have redrawn when the view synchronises.
struct PanelRedraw {
  enum class Kind : std::uint8_t { Nothing, Rects, Whole };
  Kind kind = Kind::Nothing;
  std::vector<Rect> rects;
};

// [main-thread] A panel over the faceplate.
class Panel {
 public:
  virtual ~Panel() = default;
  // The panel's logical rectangle.
  virtual Rect rect() const = 0;
  // Paints the panel into `target`, a crop of the frame at `clip`.
  virtual void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) = 0;
  // The pointer shape over logical (x, y).
  virtual CursorKind cursor(float x, float y) const = 0;
  virtual Reply input(const core::input::RawInput& input, EditorState& state) = 0;
  // An area the panel covers completely.
  virtual std::optional<Rect> opaque() const { return std::nullopt; }
  // Whether keys should reach the panel as text.
  virtual bool takes_text() const { return false; }
  // Called on every view tick, for the top panel only.
  virtual Reply poll(EditorState& /*state*/) { return Reply::ignored(); }
  // Called for every open panel whenever the view synchronises.
  virtual PanelRedraw update(const EditorState& /*state*/) { return {}; }
};

namespace panel {

// An open panel as a compositor overlay; the panel is taken for use while it
// draws (a panel already in use further up the call chain is skipped).
class Drawn final : public core::Overlay {
 public:
  explicit Drawn(Exclusive<Panel> panel) : panel_(std::move(panel)) {}
  Rect rect() const override;
  void draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& crop) override;
  std::optional<Rect> opaque() const override;

 private:
  Exclusive<Panel> panel_;
};

}  // namespace panel
}  // namespace lattica
