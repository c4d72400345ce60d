/*
 * Implements a single-line text field that edits chars_, a sequence of code points, and mirrors it
 * into UTF-8 text_ through rebuild_text after every change. caret_ and anchor_ are code-point
 * indices, and the selection is the range between them. Widths come from the editor text face at
 * the current scale_, and they drive both caret placement and the horizontal scroll that keeps the
 * caret in view. Keys and pointer input edit the field in place, and Enter passes text_ to the
 * enter_ callback. Alternatively, ask and poll route editing through the state's TextPrompt
 * provider: poll opens a prompt once, takes its answer, closes on a cancelled answer, and
 * otherwise stores the text and runs enter_.
 */
#include "lattica/editor/textfield.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include <lattica/text/glyph_cache.hpp>

#include "lattica/core/text.hpp"
#include "lattica/core/widget.hpp"
#include "lattica/editor/dialog.hpp"
#include "lattica/editor/editor_state.hpp"

namespace lattica {

namespace in = core::input;

namespace {

// Uses standard UTF-8 encoding with one to four bytes chosen by the code point's range. For
// example, U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  // Relies on next_utf8 to advance at past each sequence it reads.
  for (std::size_t at = 0; at < text.size();) out.push_back(text::next_utf8(text, at));
  return out;
}

// Covers the C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// White space by the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

TextField::TextField(Rect rect, std::string text, Enter enter) : rect_(rect), enter_(std::move(enter)) {
  chars_ = decode(text);
  // The limit counts code points, not bytes.
  if (chars_.size() > MAX_CHARS) chars_.resize(MAX_CHARS);
  rebuild_text();
  // With the caret at the end and the anchor at 0, the whole initial text starts selected, so the
  // first typed character replaces it.
  caret_ = chars_.size();
  anchor_ = 0;
}

TextField& TextField::with_title(std::string title) {
  title_ = std::move(title);
  return *this;
}

TextField& TextField::with_placeholder(std::string text) {
  placeholder_ = std::move(text);
  return *this;
}

void TextField::rebuild_text() {
  text_.clear();
  for (char32_t c : chars_) append_utf8(text_, c);
}

std::pair<std::size_t, std::size_t> TextField::selection() const {
  return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

float TextField::x_of(std::size_t i) const {
  std::string prefix;
  // Measures the first i code points, clamped to the text length, by re-encoding them and asking
  // the face for their width at scale_.
  for (std::size_t k = 0; k < i && k < chars_.size(); ++k) append_utf8(prefix, chars_[k]);
  return text::editor_text().width(text::editor_face(), prefix, TEXT_SIZE, scale_);
}

void TextField::erase(std::size_t from, std::size_t to) {
  // Removes the half-open range [from, to) and collapses the caret and anchor to from.
  chars_.erase(from, to - from);
  rebuild_text();
  caret_ = anchor_ = from;
}

void TextField::insert(char32_t c) {
  if (is_control(c)) return;
  const auto [a, b] = selection();
  // Without a selection, a full field drops the character. With a selection, the erase frees at
  // least one slot, so the replacement goes ahead. After the erase, caret_ equals a in either
  // case.
  if (a == b && chars_.size() >= MAX_CHARS) return;
  if (a != b) erase(a, b);
  chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(caret_), c);
  rebuild_text();
  caret_ = anchor_ = caret_ + 1;
}

bool TextField::delete_selection() {
  const auto [a, b] = selection();
  if (a == b) return false;
  erase(a, b);
  return true;
}

void TextField::paste(std::string_view text) {
  // The selection is replaced, and surrounding white space is trimmed. Any other control character
  // becomes a space, and insertion stops at MAX_CHARS. For example, "  a\tb\n" pastes as "a b".
  delete_selection();
  std::u32string in = decode(text);
  std::size_t begin = 0;
  std::size_t end = in.size();
  while (begin < end && is_white_space(in[begin])) ++begin;
  while (end > begin && is_white_space(in[end - 1])) --end;
  for (std::size_t k = begin; k < end && chars_.size() < MAX_CHARS; ++k) {
    const char32_t c = is_control(in[k]) ? U' ' : in[k];
    chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(caret_), c);
    caret_ = anchor_ = caret_ + 1;
  }
  rebuild_text();
  keep_caret_visible();
}

void TextField::set_text(std::string_view text) {
  chars_ = decode(text);
  if (chars_.size() > MAX_CHARS) chars_.resize(MAX_CHARS);
  rebuild_text();
  caret_ = chars_.size();
  anchor_ = 0;
  scroll_ = 0.0f;
}

void TextField::set_scale(float scale) {
  // Rescrolls only when the scale really changes, using single-precision epsilon as the tolerance.
  if (std::fabs(scale - scale_) > 1.1920929e-7f) {
    scale_ = scale;
    keep_caret_visible();
  }
}

void TextField::keep_caret_visible() {
  // v is the visible text width, excluding 6 px of padding on each side.
  const float v = rect_.w - 12.0f;
  const float c = x_of(caret_);
  if (scroll_ > c) {
    scroll_ = c;
  } else if (c > scroll_ + v) {
    scroll_ = c - v;
  }
  // Clamps the scroll so there is no blank space past the end. For example, with text 300 px wide
  // and v = 188, the scroll stops at 112.
  scroll_ = std::max(0.0f, std::min(scroll_, std::max(0.0f, x_of(len()) - v)));
}

std::size_t TextField::position_at(float px) const {
  // t is the pointer's x measured from the start of the text, including scroll. The result is the
  // character boundary nearest to t. For example, with boundaries at 0, 7 and 15 px, t = 10 picks
  // index 1.
  const float t = px - (rect_.x + 6.0f) + scroll_;
  std::size_t best = 0;
  float best_d = std::fabs(t);
  float x = 0.0f;
  std::string prefix;
  for (std::size_t i = 1; i <= chars_.size(); ++i) {
    append_utf8(prefix, chars_[i - 1]);
    x = text::editor_text().width(text::editor_face(), prefix, TEXT_SIZE, scale_);
    const float d = std::fabs(t - x);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

void TextField::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& /*clip*/) {
  const Theme& theme = Theme::current();
  // The scale is read from each frame's transform, so a change in display scale rescrolls before
  // anything is measured.
  set_scale(transform.horizontal_scale());
  const float px = draw::pixel(transform);
  const Rect outline{rect_.x + px / 2, rect_.y + px / 2, rect_.w - px, rect_.h - px};
  const core::Path shape = core::rounded_rect(outline, draw::RADIUS);
  target.fill_path(shape, core::Paint::solid(draw::colour(theme.panel())), core::FillRule::Winding, transform);

  const text::LineMetrics m = text::editor_face().line_metrics(TEXT_SIZE);
  const float a = m.ascent - m.descent;
  // Centres a line box, ascent minus descent tall, vertically in the field, and puts the baseline
  // one ascent below its top.
  const float top = rect_.y + rect_.h / 2.0f - a / 2.0f;
  const float baseline = top + m.ascent;
  const float origin = rect_.x + 6.0f - scroll_;
  const auto [s0, s1] = selection();
  if (s0 != s1) {
    // The selection highlight is cut to the 5 px inset that the text clip also uses.
    const float x0 = std::max(origin + x_of(s0), rect_.x + 5.0f);
    const float x1 = std::min(origin + x_of(s1), rect_.x + rect_.w - 5.0f);
    if (x1 > x0) target.fill_rect({x0, top, x1 - x0, a}, core::Paint::solid(draw::colour(theme.selection())), transform);
  }
  const core::text::Clip clip{rect_.x + 5.0f, rect_.y, rect_.x + rect_.w - 5.0f, rect_.y + rect_.h};
  if (chars_.empty() && !placeholder_.empty()) {
    core::text::draw_clipped(text::editor_text(), target, placeholder_, text::editor_face(), TEXT_SIZE,
                             draw::colour(theme.dimmed_text()), transform, origin, baseline, clip);
  } else {
    core::text::draw_clipped(text::editor_text(), target, text_, text::editor_face(), TEXT_SIZE,
                             draw::colour(theme.text()), transform, origin, baseline, clip);
  }
  // Snaps the caret to a device pixel and draws it one device pixel wide. The caret is hidden when
  // the scroll puts it outside the inset.
  const float cx = std::round(scale_ * (origin + x_of(caret_))) / scale_;
  if (cx >= rect_.x + 5.0f && cx <= rect_.x + rect_.w - 5.0f) {
    target.fill_rect({cx, top, 1.0f / scale_, a}, core::Paint::solid(draw::colour(theme.text())), transform);
  }
  target.stroke_path(shape, core::Paint::solid(draw::colour(theme.outline())),
                     core::Stroke{px, core::LineCap::Butt, core::LineJoin::Miter, 4.0f}, transform);
}

Reply TextField::key(const in::KeyEvent& e, EditorState& state) {
  if (!e.pressed) return Reply::ignored();
  // Either command or control counts as the shortcut modifier.
  const bool command = e.mods.command || e.mods.control;
  if (const auto* c = std::get_if<char32_t>(&e.key)) {
    if (command && (*c == U'a' || *c == U'A')) {
      anchor_ = 0;
      caret_ = len();
    } else if (command && (*c == U'v' || *c == U'V')) {
      const std::shared_ptr<core::Clipboard>& clipboard = state.clipboard();
      // Without a clipboard, or without text on it, the key is ignored and the field is unchanged.
      if (!clipboard) return Reply::ignored();
      const std::optional<std::string> text = clipboard->text();
      if (!text) return Reply::ignored();
      paste(*text);
    } else if (command) {
      return Reply::ignored();
    } else {
      insert(*c);
    }
    keep_caret_visible();
    return Reply::handled();
  }
  const bool shift = e.mods.shift;
  const auto [s0, s1] = selection();
  // Every key that is not a character is expected to hold a NamedKey here.
  switch (std::get<NamedKey>(e.key)) {
    case NamedKey::Enter:
      // Enter returns the callback's reply directly, skipping the scroll update below.
      return enter_(text_, state);
    case NamedKey::Backspace:
      if (!delete_selection() && caret_ > 0) erase(caret_ - 1, caret_);
      break;
    case NamedKey::Delete:
      if (!delete_selection() && caret_ < len()) erase(caret_, caret_ + 1);
      break;
    // The field has one line, so Up works like Home and Down works like End. Holding shift keeps
    // the anchor, which extends the selection.
    case NamedKey::ArrowUp:
    case NamedKey::Home:
      caret_ = 0;
      if (!shift) anchor_ = caret_;
      break;
    case NamedKey::ArrowDown:
    case NamedKey::End:
      caret_ = len();
      if (!shift) anchor_ = caret_;
      break;
    case NamedKey::ArrowLeft:
      // Without shift, an existing selection collapses to its start instead of moving the caret
      // one step.
      if (s0 != s1 && !shift) {
        caret_ = anchor_ = s0;
      } else {
        if (caret_ > 0) --caret_;
        if (!shift) anchor_ = caret_;
      }
      break;
    case NamedKey::ArrowRight:
      // Mirrors ArrowLeft: an existing selection collapses to its end.
      if (s0 != s1 && !shift) {
        caret_ = anchor_ = s1;
      } else {
        if (caret_ < len()) ++caret_;
        if (!shift) anchor_ = caret_;
      }
      break;
    default:
      return Reply::ignored();
  }
  keep_caret_visible();
  return Reply::handled();
}

bool TextField::ask(EditorState& state) {
  const std::shared_ptr<TextPrompt>& provider = state.text_prompt();
  if (!provider) return false;
  asking_ = true;
  // A prompt that is already open is reused, so repeated polling never opens a second one.
  if (!prompt_) prompt_.emplace(provider->prompt(title_, text_));
  return true;
}

std::optional<PromptAnswer> TextField::answered() {
  if (!prompt_) return std::nullopt;
  std::optional<PromptAnswer> a = prompt_->answer();
  if (!a) return std::nullopt;
  prompt_.reset();
  // An answer without text leaves the field's contents unchanged.
  if (a->text) set_text(*a->text);
  return a;
}

Reply TextField::poll(EditorState& state) {
  // Without a TextPrompt provider, poll does nothing, and the field is edited only through input.
  if (!ask(state) || !prompt_) return Reply::ignored();
  const std::optional<PromptAnswer> a = answered();
  if (!a) return Reply::ignored();
  // A prompt answered without text counts as cancelled and closes the panel.
  if (!a->text) return Reply::close();
  Reply r = enter_(text_, state);
  // The enter reply passes through only when moves() is true. Any other reply becomes handled.
  return r.moves() ? std::move(r) : Reply::handled();
}

Reply TextField::input(const in::RawInput& input, EditorState& state) {
  return std::visit(
      [&](const auto& e) -> Reply {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerDown>) {
          // A click puts the caret at the nearest boundary. Shift-click keeps the anchor and
          // extends the selection.
          caret_ = position_at(e.position.x);
          if (!e.mods.shift) anchor_ = caret_;
          dragging_ = true;
          return Reply::handled();
        } else if constexpr (std::is_same_v<E, in::PointerUp>) {
          dragging_ = false;
          // Ending a drag still reports ignored.
          return Reply::ignored();
        } else if constexpr (std::is_same_v<E, in::PointerMove>) {
          if (!dragging_) return Reply::ignored();
          // Dragging moves only the caret while the anchor stays put, which builds the selection.
          caret_ = position_at(e.position.x);
          keep_caret_visible();
          return Reply::repaint({rect_});
        } else if constexpr (std::is_same_v<E, in::KeyEvent>) {
          return key(e, state);
        } else {
          return Reply::ignored();
        }
      },
      input.kind);
}

}  // namespace lattica
