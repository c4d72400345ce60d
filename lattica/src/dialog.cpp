/*
 * Implements two modal editor dialogs, a yes/cancel confirmation and a save-as form, plus the
 * drawing helpers they share. The draw helpers paint rounded panels, inset outlines, clipped
 * labels and buttons using colours from Theme::current(). Both dialogs place Cancel and the
 * default button at the bottom right, draw themselves, report a cursor, and route each RawInput
 * through std::visit to a Reply (close, open, repaint, handled or ignored). SaveAs embeds a
 * TextField for the name, opens a List popup to pick a folder, and relies on poll being called to
 * drive the field's ask/answered exchange.
 */
#include "lattica/editor/dialog.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include <lattica/text/glyph_cache.hpp>

#include "lattica/core/text.hpp"
#include "lattica/core/widget.hpp"
#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/list.hpp"

namespace lattica {

namespace in = core::input;

namespace draw {

// Theme colours are four 8-bit channels taken in index order 0 to 3.
core::Colour colour(const Theme::Rgba& c) { return core::Colour::rgba8(c[0], c[1], c[2], c[3]); }

// Gives the size of one device pixel in local units, so a scale of 2 gives 0.5; the scale is
// floored at 1e-3 so zero or negative scales cannot divide by zero or flip the sign.
float pixel(const core::Transform& transform) { return 1.0f / std::max(transform.horizontal_scale(), 1e-3f); }

float text_width(std::string_view text, float scale) {
  // Measures at the fixed editor TEXT_SIZE, with the scale passed through so the width matches the
  // device-scaled glyphs.
  return text::editor_text().width(text::editor_face(), text, TEXT_SIZE, scale);
}

void fill_rounded(const core::PixmapMut& target, const Rect& rect, core::Colour colour,
                  const core::Transform& transform) {
  target.fill_path(core::rounded_rect(rect, RADIUS), core::Paint::solid(colour), core::FillRule::Winding, transform);
}

void outline_in(const core::PixmapMut& target, const Rect& rect, core::Colour colour,
                const core::Transform& transform, float width) {
  // A stroke is centred on its path, so the path is inset by half the width to keep the whole line
  // inside rect; a width of 1 moves each edge in by 0.5.
  const Rect r{rect.x + width / 2, rect.y + width / 2, rect.w - width, rect.h - width};
  target.stroke_path(core::rounded_rect(r, RADIUS), core::Paint::solid(colour),
                     core::Stroke{width, core::LineCap::Butt, core::LineJoin::Miter, 4.0f}, transform);
}

void label(const core::PixmapMut& target, std::string_view text, const Rect& rect, float x, core::Colour colour,
           const core::Transform& transform) {
  const text::LineMetrics m = text::editor_face().line_metrics(TEXT_SIZE);
  // Centres the text vertically using the face's metrics; for example, if ascent is 10 and descent
  // is -3 in an 18-high rect, the baseline is rect.y + 12.5.
  const float baseline = rect.y + (rect.h + m.ascent + m.descent) / 2.0f;
  // Clipped to rect so long text is cut off at the label's edges.
  core::text::draw_clipped(text::editor_text(), target, text, text::editor_face(), TEXT_SIZE, colour, transform, x,
                           baseline, core::text::Clip{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h});
}

void button(const core::PixmapMut& target, std::string_view text, const Rect& rect, bool hovered, bool is_default,
            const core::Transform& transform) {
  const Theme& theme = Theme::current();
  // The default button gets a selection fill; when hovered, the hover fill is painted on top of
  // it, so both layers show.
  if (is_default) fill_rounded(target, rect, colour(theme.selection()), transform);
  if (hovered) fill_rounded(target, rect, colour(theme.hover()), transform);
  outline_in(target, rect, colour(theme.outline()), transform, pixel(transform));
  const float w = text_width(text, transform.horizontal_scale());
  // Centres the label by subtracting half the width measured at the device scale.
  label(target, text, rect, rect.x + rect.w / 2 - w / 2, colour(theme.text()), transform);
}

void dots(const core::PixmapMut& target, core::Colour colour, const core::Transform& transform, float cx, float cy) {
  core::Path p;
  // Three dots of radius 1.2 spaced 4 units apart, the middle one at (cx, cy).
  p.circle(cx - 4.0f, cy, 1.2f).circle(cx, cy, 1.2f).circle(cx + 4.0f, cy, 1.2f);
  target.fill_path(p, core::Paint::solid(colour), core::FillRule::Winding, transform);
}

}  // namespace draw

// Centres a w by h box in the area with a margin of 2 units, and rounds each origin to a whole
// unit.
Rect centred_over(float w, float h, float area_w, float area_h) {
  const auto place = [](float size, float area) {
    // hi is the largest origin that still leaves the 2-unit margin on the far side.
    const float hi = area - 2.0f - size;
    if (std::isnan(hi) || std::isnan(size)) programming_error("min > max, or either was NaN");
    // When the box cannot fit, it is pinned 2 from the near edge and overflows the far one; area
    // 100 and size 40 give hi 58 and origin 30, while size 99 gives hi -1 and origin 2.
    const float origin = hi < 2.0f ? 2.0f : std::clamp(area / 2 - size / 2, 2.0f, hi);
    return std::round(origin);
  };
  return {place(w, area_w), place(h, area_h), w, h};
}

namespace {

Rect cancel_of(const Rect& r) {
  // Cancel sits one button width and BUTTON_GAP left of the confirm button; both are MARGIN in
  // from the right and bottom edges.
  return {r.x + r.w - draw::MARGIN - 2 * draw::BUTTON_W - draw::BUTTON_GAP, r.y + r.h - draw::MARGIN - draw::BUTTON_H,
          draw::BUTTON_W, draw::BUTTON_H};
}
Rect confirm_of(const Rect& r) {
  return {r.x + r.w - draw::MARGIN - draw::BUTTON_W, r.y + r.h - draw::MARGIN - draw::BUTTON_H, draw::BUTTON_W,
          draw::BUTTON_H};
}

void background(const core::PixmapMut& target, const Rect& r, const core::Transform& transform) {
  const Theme& theme = Theme::current();
  draw::fill_rounded(target, r, draw::colour(theme.panel()), transform);
  draw::outline_in(target, r, draw::colour(theme.outline()), transform, draw::pixel(transform));
}

std::optional<Rect> inset3(const Rect& r) {
  // The opaque region excludes a 3-unit border on every side; a rect 6 or less in either dimension
  // has none.
  if (r.w > 6.0f && r.h > 6.0f) return Rect{r.x + 3, r.y + 3, r.w - 6, r.h - 6};
  return std::nullopt;
}

bool enter_down(const in::KeyEvent& e) {
  const auto* named = std::get_if<NamedKey>(&e.key);
  // Only a press of the named Enter key counts; releases and character keys do not.
  return e.pressed && named && *named == NamedKey::Enter;
}

// The hover over two buttons: repaint those whose hover changed.
Reply hover_buttons(std::optional<int>& hover, Point p, const Rect& a, const Rect& b) {
  // Index 0 means a and 1 means b; if the rects overlap, a wins.
  std::optional<int> now;
  if (a.contains(p)) now = 0;
  else if (b.contains(p)) now = 1;
  // Unchanged hover yields no repaint at all.
  if (now == hover) return Reply::ignored();
  std::vector<Rect> rects;
  // Both the previously and the newly hovered button are repainted, so moving from a to b repaints
  // [a, b] and entering b from empty space repaints only [b].
  for (const auto& h : {hover, now}) {
    if (h) rects.push_back(*h == 0 ? a : b);
  }
  hover = now;
  return Reply::repaint(std::move(rects));
}

}  // namespace

// ---------------------------------------------------------------------------
// Confirm

Confirm::Confirm(Rect rect, std::string message, std::string confirm_label, Action action)
    : rect_(rect), message_(std::move(message)), confirm_label_(std::move(confirm_label)), action_(std::move(action)) {}

Rect Confirm::cancel_rect() const { return cancel_of(rect_); }
Rect Confirm::confirm_rect() const { return confirm_of(rect_); }
std::optional<Rect> Confirm::opaque() const { return inset3(rect_); }

void Confirm::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& /*clip*/) {
  const Theme& theme = Theme::current();
  background(target, rect_, transform);
  const Rect line{rect_.x + 10, rect_.y + 10, rect_.w - 20, 18};
  draw::label(target, message_, line, line.x, draw::colour(theme.text()), transform);
  draw::button(target, "Cancel", cancel_rect(), hover_ == 0, false, transform);
  // Only the confirm button is drawn as the default.
  draw::button(target, confirm_label_, confirm_rect(), hover_ == 1, true, transform);
}

CursorKind Confirm::cursor(float x, float y) const {
  const Point p{x, y};
  return cancel_rect().contains(p) || confirm_rect().contains(p) ? CursorKind::PointingHand : CursorKind::Arrow;
}

Reply Confirm::input(const in::RawInput& input, EditorState& state) {
  return std::visit(
      [&](const auto& e) -> Reply {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerDown>) {
          // Clicks outside both buttons are still reported as handled, not ignored.
          if (cancel_rect().contains(e.position)) return Reply::close();
          // The action's Reply is returned unchanged, so the dialog closes only if that Reply asks
          // for it.
          if (confirm_rect().contains(e.position)) return action_(state);
          return Reply::handled();
        } else if constexpr (std::is_same_v<E, in::PointerMove>) {
          return hover_buttons(hover_, e.position, cancel_rect(), confirm_rect());
        } else if constexpr (std::is_same_v<E, in::KeyEvent>) {
          // Enter runs the same action as clicking the confirm button; every other key is ignored.
          return enter_down(e) ? action_(state) : Reply::ignored();
        } else {
          return Reply::ignored();
        }
      },
      input.kind);
}

// ---------------------------------------------------------------------------
// SaveAs

namespace {
// Width of the left caption column, and the height of each form row.
constexpr float CAPTION_W = 52.0f;
constexpr float ROW_H = 20.0f;
}  // namespace

SaveAs::SaveAs(Rect rect, std::string name, std::vector<std::string> folders, std::optional<std::string> folder,
               Action action)
    : rect_(rect), folders_(std::move(folders)), folder_(std::move(folder)), action_(std::move(action)) {
  // The name field fills the first row to the right of the caption column.
  const Rect field{rect.x + draw::MARGIN + CAPTION_W, rect.y + draw::MARGIN,
                   rect.w - 2 * draw::MARGIN - CAPTION_W, ROW_H};
  // Enter in the field is the dialog's Enter; the dialog handles it itself.
  field_ = std::make_unique<TextField>(field, std::move(name), [](std::string, EditorState&) { return Reply::ignored(); });
}

Rect SaveAs::folder_rect() const {
  // The folder box is the second row, 8 units below the name row.
  return {rect_.x + draw::MARGIN + CAPTION_W, rect_.y + draw::MARGIN + ROW_H + 8, rect_.w - 2 * draw::MARGIN - CAPTION_W,
          ROW_H};
}
Rect SaveAs::cancel_rect() const { return cancel_of(rect_); }
Rect SaveAs::save_rect() const { return confirm_of(rect_); }
std::optional<Rect> SaveAs::opaque() const { return inset3(rect_); }

// Row 0 is the root entry and clears the folder; row n maps to folders_[n - 1], and out-of-range
// rows leave the folder unchanged.
void SaveAs::choose_folder(std::size_t row) {
  if (row == 0) folder_.reset();
  else if (row - 1 < folders_.size()) folder_ = folders_[row - 1];
}

void SaveAs::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) {
  const Theme& theme = Theme::current();
  background(target, rect_, transform);
  const core::Colour text = draw::colour(theme.text());
  const core::Colour dim = draw::colour(theme.dimmed_text());
  const Rect name_caption{rect_.x + draw::MARGIN, rect_.y + draw::MARGIN, CAPTION_W, ROW_H};
  draw::label(target, "Name", name_caption, name_caption.x, dim, transform);
  field_->draw(target, transform, clip);
  const Rect folder_caption{rect_.x + draw::MARGIN, folder_rect().y, CAPTION_W, ROW_H};
  draw::label(target, "Folder", folder_caption, folder_caption.x, dim, transform);
  const Rect box = folder_rect();
  draw::fill_rounded(target, box, draw::colour(theme.panel()), transform);
  // hover_ value 2 marks the folder box; 0 and 1 are the buttons.
  if (hover_ == 2) draw::fill_rounded(target, box, draw::colour(theme.hover()), transform);
  draw::outline_in(target, box, draw::colour(theme.outline()), transform, draw::pixel(transform));
  // The text area stops 20 short of the right edge to leave room for the chevron.
  const Rect inside{box.x + 1, box.y, box.w - 20, box.h};
  // With no folder chosen, the root label is shown.
  draw::label(target, folder_ ? *folder_ : std::string(ROOT_FOLDER_LABEL), inside, box.x + 6, text, transform);
  // The drop-down chevron.
  const float cx = box.x + box.w - 10;
  const float cy = box.y + box.h / 2;
  core::Path chevron;
  // A V 6 wide and 3 tall, centred 10 units in from the box's right edge.
  chevron.move_to(cx - 3, cy - 1.5f).line_to(cx, cy + 1.5f).line_to(cx + 3, cy - 1.5f);
  target.stroke_path(chevron, core::Paint::solid(text), core::Stroke{1.2f, core::LineCap::Butt, core::LineJoin::Miter, 4.0f},
                     transform);
  if (error_) {
    // The error line sits 22 units above the buttons.
    const Rect line{rect_.x + draw::MARGIN, save_rect().y - 22, rect_.w - 2 * draw::MARGIN, 18};
    draw::label(target, *error_, line, line.x, draw::colour(theme.accent()), transform);
  }
  draw::button(target, "Cancel", cancel_rect(), hover_ == 0, false, transform);
  draw::button(target, "Save", save_rect(), hover_ == 1, true, transform);
}

CursorKind SaveAs::cursor(float x, float y) const {
  const Point p{x, y};
  // The field is tested first, so the text beam takes precedence within its rect.
  if (field_->rect().contains(p)) return CursorKind::TextBeam;
  if (cancel_rect().contains(p) || save_rect().contains(p) || folder_rect().contains(p)) return CursorKind::PointingHand;
  return CursorKind::Arrow;
}

Reply SaveAs::save(EditorState& state) {
  // On failure the message is kept in error_ for draw to show, and the dialog stays open.
  Result<Reply> saved = action_(field_->text(), folder_, state);
  if (!saved) {
    error_ = saved.error();
    return Reply::handled();
  }
  return std::move(*saved);
}

Reply SaveAs::poll(EditorState& state) {
  // Once done_ is set and true, the dialog closes.
  if (done_ && *done_) return Reply::close();
  // Starts a prompt through the field if none is running; if it cannot start one, there is nothing
  // to do this poll.
  if (!field_->asking() && !field_->ask(state)) return Reply::ignored();
  const std::optional<PromptAnswer> a = field_->answered();
  // Only an answer carrying text triggers a save; an answer without text is ignored.
  if (a && a->text) return save(state);
  return Reply::ignored();
}

Reply SaveAs::input(const in::RawInput& input, EditorState& state) {
  return std::visit(
      [&](const auto& e) -> Reply {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerDown>) {
          if (field_->rect().contains(e.position)) {
            // While a prompt is running, a click on the field asks again instead of editing the
            // text.
            if (field_->asking()) {
              field_->ask(state);
              return Reply::handled();
            }
            return field_->input(input, state);
          }
          if (folder_rect().contains(e.position)) {
            // The root label is row 0 and folders follow, matching the indexing in choose_folder.
            std::vector<std::string> rows{std::string(ROOT_FOLDER_LABEL)};
            rows.insert(rows.end(), folders_.begin(), folders_.end());
            // At most 8 rows are shown, and the list gets 6 units of padding; 3 rows make it 3 *
            // List::ROW + 6 high.
            const std::size_t shown = std::min<std::size_t>(rows.size(), 8);
            const float h = static_cast<float>(shown) * List::ROW + 6.0f;
            const Rect box = folder_rect();
            const float face_h = static_cast<float>(state.layout().height);
            float y = box.y + box.h;
            // The list opens below the box unless it would come within 2 units of the layout's
            // bottom, in which case it opens above the box, but never higher than y = 2.
            if (y + h > face_h - 2.0f) y = std::max(2.0f, box.y - h);
            std::size_t chosen = 0;
            // Preselects the row of the current folder, or the root row if none matches; with
            // duplicate names, the last match wins.
            for (std::size_t i = 0; i < folders_.size(); ++i) {
              if (folder_ && folders_[i] == *folder_) chosen = i + 1;
            }
            // The callback captures this, so it checks the weak_ptr and skips choose_folder if the
            // dialog's alive_ has been released.
            std::weak_ptr<bool> alive = alive_;
            auto list = std::make_unique<List>(Rect{box.x, y, box.w, h}, std::move(rows),
                                               [this, alive](std::size_t row, EditorState&) {
                                                 if (!alive.expired()) choose_folder(row);
                                                 // The list closes after any choice.
                                                 return Reply::close();
                                               });
            list->with_selected(chosen);
            return Reply::open(std::move(list));
          }
          if (cancel_rect().contains(e.position)) return Reply::close();
          if (save_rect().contains(e.position)) return save(state);
          return Reply::handled();
        } else if constexpr (std::is_same_v<E, in::KeyEvent>) {
          if (enter_down(e)) return save(state);
          // Other keys go to the field, and any reply that is not Ignored is replaced by a repaint
          // of the field's rect.
          const Reply r = field_->input(input, state);
          return r.kind == Reply::Kind::Ignored ? Reply::ignored() : Reply::repaint({field_->rect()});
        } else if constexpr (std::is_same_v<E, in::PointerMove>) {
          // The field sees every move, in addition to the button hover tracking.
          Reply field = field_->input(input, state);
          std::optional<int> before = hover_;
          Reply buttons = hover_buttons(hover_, e.position, cancel_rect(), save_rect());
          // The folder box counts as hovered only when neither button is.
          if (hover_ == std::nullopt && folder_rect().contains(e.position)) hover_ = 2;
          // The folder box is repainted when the hover enters or leaves it.
          if (hover_ != before && (before == 2 || hover_ == 2)) {
            buttons = Reply::and_(std::move(buttons), Reply::repaint({folder_rect()}));
          }
          return Reply::and_(std::move(field), std::move(buttons));
        } else {
          // All other input kinds are forwarded to the field unchanged.
          return field_->input(input, state);
        }
      },
      input.kind);
}

}  // namespace lattica
