/*
 * The preset browser panel and the popups it opens: a place list (factory categories, user
 * folders, a new-folder row), a preset list filtered by the selected place or by search text,
 * footer buttons, row menus on user presets and folders, and dragging a user preset onto another
 * folder. Each rebuild reads the store once into place_rows_, all_entries_ and all_lower_;
 * rebuild_presets filters those into entries_ and the list labels. Popups outlive the call that
 * opened them, so they hold the Shared block and set its message, select and changed fields;
 * update() sees changed on the next frame, applies select and rebuilds. Changes to the session's
 * name, place or flash, compared with the seen_ copies, trigger the same rebuild.
 */
#include "lattica/editor/browser.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "lattica/editor/editor_state.hpp"
#include "lattica/editor/library.hpp"

namespace lattica {

namespace in = core::input;

namespace {

// Popup sizes in logical units; confirmations and save-as are centred over an area and then kept
// inside the face.
constexpr float CONFIRM_W = 260.0f;
constexpr float CONFIRM_H = 74.0f;
constexpr float SAVE_AS_W = 280.0f;
constexpr float SAVE_AS_H = 130.0f;
constexpr float MENU_W = 150.0f;
// A pressed user preset becomes a drag only once the pointer is more than this far from the press
// point.
constexpr float DRAG_START = 4.0f;
// Separates a preset's name from its location in search results.
constexpr std::string_view SEP = "  \u00B7  ";
// Outline of the folder row a dragged preset would be dropped on.
const core::Colour DROP_OUTLINE = core::Colour::rgba8(226, 38, 46, 255);

// Appends every part through a string_view in order, so literals, views and strings mix;
// cat("Saved ", curly("A")) gives the text with the name in curly quotes.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string curly(std::string_view name) { return cat("\u201C", name, "\u201D"); }

// The text without the white space at its ends (ASCII and the common Unicode
// spaces a field can hold: no-break, the en/em family, ideographic).
std::string_view trimmed(std::string_view text) {
  // Answers the byte length of a space beginning at i: 1 for ASCII space and tab through carriage
  // return, otherwise the UTF-8 length of a listed Unicode space (2 bytes for no-break, 3 for the
  // others), 0 when none starts there.
  const auto space_at = [&](std::size_t i) -> std::size_t {  // length of a space starting at i, or 0
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    for (std::string_view s : {"\u00A0", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                               "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"}) {
      if (text.substr(i).starts_with(s)) return s.size();
    }
    return 0;
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Trailing spaces have no marker at their start, so widths of 1 to 3 bytes ending at `end` are
  // tried and one is taken only when a space starting there spans exactly to `end`; a trailing
  // ideographic space is removed by k = 3. k never exceeds end - begin, so this never reaches into
  // the already trimmed front.
  for (bool more = true; more && end > begin;) {
    more = false;
    for (std::size_t k = 1; k <= 3 && k <= end - begin; ++k) {
      if (space_at(end - k) == k) {
        end -= k;
        more = true;
        break;
      }
    }
  }
  return text.substr(begin, end - begin);
}

// No folder name means the root folder, shown with its fixed label.
std::string folder_label(const std::optional<std::string>& folder) {
  return folder ? *folder : std::string(ROOT_FOLDER_LABEL);
}

// Applies one entry of the list as stepping does; the message on failure.
Status apply_entry(EditorState& state, const PresetEntry& entry, const PresetBrowser::Shared& shared) {
  // A factory entry's text is found by category and name in the built-in list; a user entry's text
  // is read from the store at its folder and name. The parsed preset takes the entry's name before
  // it is loaded, and the entry's place is recorded in the session.
  std::optional<std::string> text;
  if (entry.place.kind == Place::Kind::Factory) {
    for (const FactoryPreset& f : shared.factory) {
      if (f.category == entry.place.category && f.name == entry.name) {
        text = std::string(f.text);
        break;
      }
    }
  } else {
    text = shared.store.read(PresetPath::make(entry.place.folder, entry.name));
  }
  // No text: the preset was removed from the store, or no factory preset matches.
  if (!text) return Failure{cat(curly(entry.name), " has gone")};
  Result<Preset> parsed = Preset::parse(*text);
  if (!parsed) return Failure{cat(curly(entry.name), ": ", parsed.error())};
  parsed->name = entry.name;
  state.load_preset(*parsed);
  state.set_preset_place(entry.place);
  return {};
}

// True only when the session has both a name and a place and both equal the entry's.
bool is_current(const EditorState& state, const PresetEntry& entry) {
  const PresetSession& s = state.presets();
  return s.name && s.place && *s.name == entry.name && *s.place == entry.place;
}

// Keeps a 2-unit margin from the face's edges; with W = 400, r.w = 260 and r.x = 300, x becomes
// min(300, 138) = 138. When the rectangle is wider than the face, the max makes x = 2.
Rect inside_face(Rect r, const EditorState& state) {
  const float W = state.layout().width;
  const float H = state.layout().height;
  r.x = std::max(2.0f, std::min(r.x, W - 2.0f - r.w));
  r.y = std::max(2.0f, std::min(r.y, H - 2.0f - r.h));
  return r;
}

// Centres a w × h box over `area`, then pulls it inside the face.
Rect centred_in(float w, float h, const Rect& area, const EditorState& state) {
  const Rect c = centred_over(w, h, area.w, area.h);
  return inside_face({area.x + c.x, area.y + c.y, w, h}, state);
}

}  // namespace

// At most 520 × 320 and at least 8 units from each face edge, centred and rounded; a 400 × 300
// face gives 384 × 284 at (8, 8).
Rect browser_rect(float face_w, float face_h) {
  const float w = std::min(520.0f, face_w - 16.0f);
  const float h = std::min(320.0f, face_h - 16.0f);
  return {std::round((face_w - w) / 2.0f), std::round((face_h - h) / 2.0f), w, h};
}

// Places are indented by three spaces beneath their header.
std::string PlaceRow::label() const {
  switch (kind) {
    case Kind::Header:
      return text;
    case Kind::Place:
      return cat("   ", place.kind == Place::Kind::Factory ? place.category : folder_label(place.folder));
    case Kind::NewFolder:
      return "   + New Folder";
  }
  return {};
}

// ---------------------------------------------------------------------------
// The save-as dialog

std::unique_ptr<Panel> save_as_dialog(EditorState& state, const Rect& over, std::optional<std::string> folder) {
  // Without a preset setup there is no dialog and callers ignore the button. The folder choices
  // are the named folders only, since the root's name is none.
  std::optional<EditorState::PresetSetup> setup = state.preset_setup();
  if (!setup) return nullptr;
  std::vector<std::string> folders;
  for (const Folder& f : setup->store.tree()) {
    if (f.name) folders.push_back(*f.name);
  }
  const PresetSession& session = state.presets();
  // The current preset's user folder takes precedence over the folder passed in.
  if (session.place && session.place->kind == Place::Kind::User) folder = session.place->folder;
  const Rect rect = centred_in(SAVE_AS_W, SAVE_AS_H, over, state);
  // The submit callback runs after this function returns, so it keeps its own shared copy of the
  // store.
  auto store = std::make_shared<SharedStore>(setup->store);
  // Set once a confirmed replacement saved: the dialog closes on its next poll.
  auto done = std::make_shared<bool>(false);
  auto dialog = std::make_unique<SaveAs>(
      rect, session.name.value_or("New Preset"), std::move(folders), folder,
      [store, done, over](std::string name, std::optional<std::string> chosen, EditorState& s) -> Result<Reply> {
        // An invalid name is answered with its error and the dialog stays open.
        Result<std::string> valid = valid_name(name);
        if (!valid) return Failure{valid.error()};
        // Writes in the chosen folder and flashes the session's name as it stands after the write.
        const auto write = [chosen](const std::string& n, EditorState& st) -> Status {
          if (Status saved = st.write_user_preset(n, chosen); !saved) return saved;
          st.flash_preset(cat("Saved ", curly(*st.presets().name)));
          return {};
        };
        // An existing preset of that name is not overwritten directly: a confirmation opens over
        // the same area and writes only when accepted.
        if (store->exists(PresetPath::make(chosen, *valid))) {
          const std::string n = *valid;
          return Reply::open(std::make_unique<Confirm>(
              centred_in(CONFIRM_W, CONFIRM_H, over, s), cat("Replace ", curly(n), "?"), "Replace",
              [write, n, done](EditorState& st) {
                // A failed confirmed write flashes its error and closes only the confirmation;
                // done stays false, so the save-as dialog remains.
                if (Status saved = write(n, st); !saved) {
                  st.flash_preset(saved.error());
                  return Reply::close();
                }
                *done = true;
                return Reply::close();
              }));
        }
        if (Status saved = write(*valid, s); !saved) return Failure{saved.error()};
        return Reply::close();
      });
  // The same flag the confirmation sets, so the dialog can close itself after a confirmed
  // replacement.
  dialog->set_done_flag(done);
  return dialog;
}

// No browser without a preset setup; otherwise it fills the face's browser rectangle.
std::unique_ptr<Panel> browser_for(EditorState& state) {
  if (!state.preset_setup()) return nullptr;
  return std::make_unique<PresetBrowser>(browser_rect(state.layout().width, state.layout().height), state);
}

// ---------------------------------------------------------------------------
// The browser

PresetBrowser::PresetBrowser(Rect rect, EditorState& state)
    : rect_(rect),
      search_(Rect{rect.x + 5, rect.y + 5, rect.w - 36, 18}, "", [](std::string, EditorState&) { return Reply::ignored(); }),
      places_(Rect{}, {}, [this](std::size_t row, EditorState& s) { return choose_place(row, s); }),
      presets_list_(Rect{}, {}, [this](std::size_t row, EditorState& s) { return choose_preset(row, s); }) {
  // The search field's enter handler does nothing; filtering happens in input() by comparing the
  // text before and after each key.
  search_.with_placeholder("Search");
  std::optional<EditorState::PresetSetup> setup = state.preset_setup();
  // A browser is only built when a preset setup exists.
  if (!setup) programming_error("a preset browser needs a store");
  shared_ = std::make_shared<Shared>(Shared{std::move(setup->store), std::move(setup->factory), {}, {}, false});
  // Whether the session has file I/O and sharing is fixed here and decides which footer buttons
  // exist.
  has_io_ = state.presets().io != nullptr;
  can_share_ = has_io_ && state.presets().io->can_share();
  // The places column is 36% of the width, clamped to 100..170; a 384-wide browser gives 138.24,
  // and the preset list takes the rest after the gaps.
  const float p = std::clamp(0.36f * rect.w, 100.0f, 170.0f);
  places_.set_rect({rect.x + 4, rect.y + 27, p, rect.h - 56});
  presets_list_.set_rect({rect.x + p + 8, rect.y + 27, rect.w - p - 12, rect.h - 56});

  // The session as seen now, so the first update() does not treat it as a change.
  const PresetSession& session = state.presets();
  seen_name_ = session.name;
  seen_place_ = session.place;
  seen_flash_ = session.flash;
  // One reading of the store: the place is decided from what it lists.
  selected_ = Place::user(std::nullopt);
  rebuild(state);
  if (session.place) {
    selected_ = *session.place;
  } else {
    const auto named = std::find_if(all_entries_.begin(), all_entries_.end(),
                                    [&](const PresetEntry& e) { return session.name && e.name == *session.name; });
    if (named != all_entries_.end()) selected_ = named->place;
    else if (!shared_->factory.empty()) selected_ = Place::factory(std::string(shared_->factory.front().category));
  }
  // Run again because selected_ may have changed since rebuild used the placeholder.
  select_place_row();
  rebuild_presets(state);
}

// Selects and centres the first place row equal to selected_; when none matches, for instance
// after its folder was deleted, nothing is selected.
void PresetBrowser::select_place_row() {
  for (std::size_t i = 0; i < place_rows_.size(); ++i) {
    if (place_rows_[i].kind == PlaceRow::Kind::Place && place_rows_[i].place == selected_) {
      places_.set_selected(i);
      places_.centre_on(i);
      return;
    }
  }
  places_.set_selected(std::nullopt);
}

// The browser's own message wins over the store's standing problem.
std::optional<std::string> PresetBrowser::message() const {
  if (shared_->message) return shared_->message;
  return shared_->store.problem();
}

void PresetBrowser::rebuild(const EditorState& state) {
  place_rows_.clear();
  // Categories in first-seen order without duplicates; the FACTORY header appears only when there
  // are factory presets, the USER header always.
  std::vector<std::string> categories;
  for (const FactoryPreset& f : shared_->factory) {
    if (std::find(categories.begin(), categories.end(), f.category) == categories.end()) {
      categories.emplace_back(f.category);
    }
  }
  if (!categories.empty()) {
    place_rows_.push_back({PlaceRow::Kind::Header, "FACTORY", {}});
    for (const std::string& c : categories) place_rows_.push_back({PlaceRow::Kind::Place, {}, Place::factory(c)});
  }
  place_rows_.push_back({PlaceRow::Kind::Header, "USER", {}});
  // One reading of the store per rebuild: the folders and every entry, with
  // the lower-case names the search compares.
  const std::vector<Folder> tree = shared_->store.tree();
  // all_entries_ lists factory presets then each folder's presets in tree order; all_lower_ holds
  // their lower-case names at the same indices.
  all_entries_.clear();
  all_lower_.clear();
  for (const FactoryPreset& f : shared_->factory) {
    all_entries_.push_back({Place::factory(std::string(f.category)), std::string(f.name)});
  }
  for (const Folder& f : tree) {
    place_rows_.push_back({PlaceRow::Kind::Place, {}, Place::user(f.name)});
    for (const std::string& name : f.presets) all_entries_.push_back({Place::user(f.name), name});
  }
  for (const PresetEntry& e : all_entries_) all_lower_.push_back(lower_case(e.name));
  // The new-folder row is always last; headers are drawn dimmed.
  place_rows_.push_back({PlaceRow::Kind::NewFolder, {}, {}});
  std::vector<std::string> labels;
  std::vector<bool> dimmed;
  for (const PlaceRow& row : place_rows_) {
    labels.push_back(row.label());
    dimmed.push_back(row.kind == PlaceRow::Kind::Header);
  }
  // The scroll position is kept across set_items so a rebuild does not jump the list.
  const float scroll = places_.scroll();
  places_.set_items(std::move(labels));
  places_.with_dimmed(std::move(dimmed));
  places_.set_scroll(scroll);
  select_place_row();
  rebuild_presets(state);
}

// Without search text, lists the entries of the selected place by name; with it, lists matches
// from every place, comparing the trimmed lower-case text as a substring, and adds the location:
// "pad" matches "Warm Pad", labelled with the separator and "Factory · " plus its category.
void PresetBrowser::rebuild_presets(const EditorState& state) {
  const std::vector<PresetEntry>& all = all_entries_;
  entries_.clear();
  std::vector<std::string> labels;
  const std::string needle = lower_case(trimmed(search_.text()));
  const bool searching = !needle.empty();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const PresetEntry& e = all[i];
    if (!searching) {
      if (e.place == selected_) {
        entries_.push_back(e);
        labels.push_back(e.name);
      }
    } else if (all_lower_[i].find(needle) != std::string::npos) {
      entries_.push_back(e);
      const std::string where = e.place.kind == Place::Kind::Factory ? cat("Factory \u00B7 ", e.place.category)
                                                                      : cat("User \u00B7 ", folder_label(e.place.folder));
      labels.push_back(cat(e.name, SEP, where));
    }
  }
  presets_list_.set_items(std::move(labels));
  // The session's current preset, when listed, is selected and centred.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (is_current(state, entries_[i])) {
      presets_list_.set_selected(i);
      presets_list_.centre_on(i);
    }
  }
}

Rect PresetBrowser::close_rect() const { return {rect_.x + rect_.w - 27, rect_.y + 1, 26, 26}; }

// The inner rectangle inset by 3 units, leaving out the rounded corners; none when the panel is 6
// units or less in a dimension.
std::optional<Rect> PresetBrowser::opaque() const {
  if (rect_.w > 6.0f && rect_.h > 6.0f) return Rect{rect_.x + 3, rect_.y + 3, rect_.w - 6, rect_.h - 6};
  return std::nullopt;
}

// Buttons run Export, Import (with I/O), Share (when sharing is possible), then Random, Init, Save
// and Save As…; each is its text width plus 16, with 4-unit gaps.
std::vector<PresetBrowser::Button> PresetBrowser::buttons() const {
  std::vector<std::string> labels;
  if (has_io_) {
    labels.emplace_back("Export");
    labels.emplace_back("Import");
  }
  if (can_share_) labels.emplace_back("Share");
  for (const char* l : {"Random", "Init", "Save", "Save As\u2026"}) labels.emplace_back(l);
  std::vector<float> widths;
  float total = 0.0f;
  for (const std::string& l : labels) {
    widths.push_back(draw::text_width(l, scale_) + 16.0f);
    total += widths.back();
  }
  // At least four labels always exist, so size - 1 does not wrap.
  total += 4.0f * static_cast<float>(labels.size() - 1);
  // When the buttons are wider than the panel minus 6, every width and gap is scaled by k: a total
  // of 600 in a 384-wide panel gives k = 378 / 600 = 0.63.
  const float k = total > rect_.w - 6.0f ? (rect_.w - 6.0f) / total : 1.0f;
  std::vector<Button> out(labels.size());
  float right = rect_.x + rect_.w - 5.0f;
  // Laid out right to left from 5 units inside the right edge, 20 high, 25 above the bottom.
  for (std::size_t i = labels.size(); i-- > 0;) {
    const float w = widths[i] * k;
    const float x = right - w;
    out[i] = {labels[i], {std::round(x), rect_.y + rect_.h - 25.0f, std::floor(w), 20.0f}};
    right = x - 4.0f * k;
  }
  return out;
}

// A 22-wide square at a row's right end, kept clear of the scrollbar (9 units) or the outline (1
// unit), plus 8.
Rect PresetBrowser::row_menu_rect(const List& list, std::size_t row) const {
  const Rect r = list.row_rect(row);
  const float right = list.rect().x + list.rect().w - (list.has_scrollbar() ? 9.0f : 1.0f) - 8.0f;
  return {right - 22.0f, r.y, 22.0f, r.h};
}

// Only user presets have a row menu or can be dragged.
std::optional<std::size_t> PresetBrowser::user_preset_row(Point p) const {
  const std::optional<std::size_t> row = presets_list_.row_at(p);
  if (row && *row < entries_.size() && entries_[*row].place.kind == Place::Kind::User) return row;
  return std::nullopt;
}

// A drop target is a user folder row other than the armed preset's own folder; it needs an armed
// row that is still within entries_.
std::optional<std::size_t> PresetBrowser::drop_row(Point p) const {
  if (!armed_ || *armed_ >= entries_.size()) return std::nullopt;
  const std::optional<std::size_t> row = places_.row_at(p);
  if (!row || *row >= place_rows_.size()) return std::nullopt;
  const PlaceRow& r = place_rows_[*row];
  if (r.kind != PlaceRow::Kind::Place || r.place.kind != Place::Kind::User) return std::nullopt;
  if (r.place == entries_[*armed_].place) return std::nullopt;
  return row;
}

Rect PresetBrowser::confirm_rect(const EditorState& state) const {
  return centred_in(CONFIRM_W, CONFIRM_H, rect_, state);
}

// Below the point when it fits, otherwise above it (not past the top margin); x is kept inside the
// face.
Rect PresetBrowser::menu_at(Point at, float w, float h, const EditorState& state) const {
  const float W = state.layout().width;
  const float H = state.layout().height;
  const float x = std::max(2.0f, std::min(at.x, W - 2.0f - w));
  float y = at.y;
  if (y + h > H - 2.0f) y = std::max(2.0f, at.y - h);
  return {x, y, w, h};
}

// ---- Drawing

void PresetBrowser::draw(const core::PixmapMut& target, const core::Transform& transform, const core::IRect& clip) {
  const Theme& theme = Theme::current();
  // The drawing scale is kept so buttons() measures text at the scale last drawn.
  scale_ = transform.horizontal_scale();
  draw::fill_rounded(target, rect_, draw::colour(theme.panel()), transform);
  draw::outline_in(target, rect_, draw::colour(theme.outline()), transform, draw::pixel(transform));
  // The close glyph: a cross in the top right square.
  const Rect c = close_rect();
  const Point m = c.centre();
  core::Path cross;
  cross.move_to(m.x - 4, m.y - 4).line_to(m.x + 4, m.y + 4).move_to(m.x + 4, m.y - 4).line_to(m.x - 4, m.y + 4);
  // The close cross takes the text colour while the pointer is over it.
  const bool close_hot = c.contains(pointer_);
  target.stroke_path(cross, core::Paint::solid(draw::colour(close_hot ? theme.text() : theme.close_glyph())),
                     core::Stroke{1.2f, core::LineCap::Round, core::LineJoin::Round, 4.0f}, transform);
  search_.draw(target, transform, clip);
  places_.draw(target, transform, clip);
  presets_list_.draw(target, transform, clip);

  // Row menu buttons on the hovered and selected rows that have a menu.
  const core::Colour dot = draw::colour(theme.text());
  // A menu button is drawn only when it lies wholly within the list's interior, 3 units in from
  // top and bottom, so a half-scrolled row shows none.
  const auto dots_on = [&](const List& list, std::size_t row) {
    const Rect b = row_menu_rect(list, row);
    const float top = list.rect().y + 3.0f;
    const float bottom = list.rect().y + list.rect().h - 3.0f;
    if (b.y < top || b.y + b.h > bottom) return;
    draw::dots(target, dot, transform, b.x + b.w / 2, b.y + b.h / 2);
  };
  for (const auto& row : {presets_list_.hovered(), presets_list_.selected()}) {
    if (row && *row < entries_.size() && entries_[*row].place.kind == Place::Kind::User) dots_on(presets_list_, *row);
  }
  // Only named user folders have a menu; the root folder has none.
  for (const auto& row : {places_.hovered(), places_.selected()}) {
    if (row && *row < place_rows_.size() && place_rows_[*row].kind == PlaceRow::Kind::Place &&
        place_rows_[*row].place.kind == Place::Kind::User && place_rows_[*row].place.folder) {
      dots_on(places_, *row);
    }
  }

  const std::vector<Button> bs = buttons();
  for (const Button& b : bs) draw::button(target, b.label, b.rect, b.rect.contains(pointer_), false, transform);
  // The message fills the footer line to the left of the first button.
  if (const std::optional<std::string> msg = message()) {
    const float right = bs.empty() ? rect_.x + rect_.w : bs.front().rect.x - 4.0f;
    const Rect line{rect_.x + 1, rect_.y + rect_.h - 29, right - rect_.x - 1, 28};
    draw::label(target, *msg, line, rect_.x + 7, draw::colour(theme.text()), transform);
  }
  // Recorded so update() can tell when the shown message is stale.
  drawn_message_ = message();

  // While dragging, the drop row under the pointer gets an outline and a ghost label follows the
  // pointer, 10 units right and 9 up, held inside the panel.
  if (dragging_ && armed_ && *armed_ < entries_.size()) {
    const float p = places_.rect().w;
    if (const std::optional<std::size_t> row = drop_row(pointer_)) {
      const Rect r = places_.row_rect(*row);
      const Rect box{rect_.x + 5, r.y, p - 2, 18};
      target.stroke_path(core::rounded_rect({box.x + 1, box.y + 1, box.w - 2, box.h - 2}, 2.0f),
                         core::Paint::solid(DROP_OUTLINE), core::Stroke{2.0f, core::LineCap::Butt, core::LineJoin::Miter, 4.0f},
                         transform);
    }
    const std::string& name = entries_[*armed_].name;
    const float w = draw::text_width(name, scale_) + 12.0f;
    const float x = std::min(pointer_.x + 10.0f, rect_.x + rect_.w - 1.0f - w);
    const float y = std::clamp(pointer_.y - 9.0f, rect_.y + 1.0f, rect_.y + rect_.h - 19.0f);
    const Rect ghost{x, y, w, 18};
    target.fill_rect(ghost, core::Paint::solid(draw::colour(theme.panel())), transform);
    const float px = draw::pixel(transform);
    target.stroke_path(core::Path().rect({x + px / 2, y + px / 2, w - px, 18 - px}),
                       core::Paint::solid(draw::colour(theme.outline())),
                       core::Stroke{px, core::LineCap::Butt, core::LineJoin::Miter, 4.0f}, transform);
    draw::label(target, name, ghost, x + 6, draw::colour(theme.text()), transform);
  }
}

// The search field, close glyph and buttons are tested before the drag state, so they keep their
// cursors even while dragging.
CursorKind PresetBrowser::cursor(float x, float y) const {
  const Point p{x, y};
  if (search_.rect().contains(p)) return CursorKind::TextBeam;
  if (close_rect().contains(p)) return CursorKind::PointingHand;
  for (const Button& b : buttons()) {
    if (b.rect.contains(p)) return CursorKind::PointingHand;
  }
  if (dragging_) return CursorKind::GrabbingHand;
  if (places_.rect().contains(p)) return places_.cursor(x, y);
  if (presets_list_.rect().contains(p)) return presets_list_.cursor(x, y);
  return CursorKind::Arrow;
}

// ---- Updates

PanelRedraw PresetBrowser::update(const EditorState& state) {
  bool whole = false;
  const PresetSession& s = state.presets();
  // A session change updates the seen copies and marks the browser changed; a new flash also
  // becomes the browser's message.
  if (s.name != seen_name_ || s.place != seen_place_ || s.flash != seen_flash_) {
    if (s.flash && s.flash != seen_flash_) shared_->message = s.flash;
    seen_name_ = s.name;
    seen_place_ = s.place;
    seen_flash_ = s.flash;
    shared_->changed = true;
  }
  // Changed may also be set by a popup's callback; a pending place selection is applied before
  // rebuilding and the whole panel is redrawn.
  if (shared_->changed) {
    shared_->changed = false;
    if (shared_->select) selected_ = *std::exchange(shared_->select, std::nullopt);
    rebuild(state);
    whole = true;
  }
  // A message different from the one last drawn also needs a whole redraw.
  if (message() != drawn_message_) whole = true;
  return whole ? PanelRedraw{PanelRedraw::Kind::Whole, {}} : PanelRedraw{};
}

// ---- Choosing

Reply PresetBrowser::choose_place(std::size_t row, EditorState& state) {
  // Headers and out-of-range rows are ignored; a place row selects the place, clears the search
  // and rebuilds.
  if (row >= place_rows_.size()) return Reply::ignored();
  const PlaceRow& r = place_rows_[row];
  if (r.kind == PlaceRow::Kind::Header) return Reply::ignored();
  if (r.kind == PlaceRow::Kind::Place) {
    selected_ = r.place;
    search_.set_text("");
    rebuild(state);
    return Reply::handled();
  }
  // The new-folder row creates a folder, selects it and opens a field over its row to name it; a
  // failure to create only shows the error.
  Result<std::string> made = shared_->store.create_folder();
  if (!made) {
    shared_->message = made.error();
    return Reply::handled();
  }
  selected_ = Place::user(*made);
  search_.set_text("");
  rebuild(state);
  // The row of the new folder after the rebuild; 0 if it is not found.
  std::size_t at = 0;
  for (std::size_t i = 0; i < place_rows_.size(); ++i) {
    if (place_rows_[i].kind == PlaceRow::Kind::Place && place_rows_[i].place == selected_) at = i;
  }
  auto field = std::make_unique<TextField>(places_.row_rect(at), *made,
                                           [shared = shared_, old = *made](std::string text, EditorState&) {
                                             // Renames from the created name; on success the next
                                             // update selects the folder under its validated name
                                             // and rebuilds, and the field closes, while on
                                             // failure it stays open with the error shown.
                                             Status renamed = shared->store.rename_folder(old, text);
                                             if (!renamed) {
                                               shared->message = renamed.error();
                                               return Reply::handled();
                                             }
                                             shared->message.reset();
                                             shared->select = Place::user(*valid_folder_name(text));
                                             shared->changed = true;
                                             return Reply::close();
                                           });
  field->with_title("Folder Name");
  return Reply::open(std::move(field));
}

Reply PresetBrowser::choose_preset(std::size_t row, EditorState& state) {
  if (row >= entries_.size()) return Reply::ignored();
  // A copy, since loading the preset can lead to the list being rebuilt.
  const PresetEntry entry = entries_[row];
  if (Status applied = apply_entry(state, entry, *shared_); !applied) {
    shared_->message = applied.error();
    return Reply::handled();
  }
  shared_->message.reset();
  state.flash_preset(entry.name);
  return Reply::handled();
}

Reply PresetBrowser::footer(const std::string& label, const Rect& button, EditorState& state) {
  // The selected user folder is the save-as default; a factory place or the root gives none.
  const std::optional<std::string> folder =
      selected_.kind == Place::Kind::User ? selected_.folder : std::optional<std::string>();
  if (label == "Save As\u2026") {
    auto dialog = save_as_dialog(state, rect_, folder);
    return dialog ? Reply::open(std::move(dialog)) : Reply::ignored();
  }
  if (label == "Save") {
    // Save writes over the current preset when the state can; otherwise it behaves as Save As.
    if (state.save_preset_in_place()) return Reply::handled();
    auto dialog = save_as_dialog(state, rect_, folder);
    return dialog ? Reply::open(std::move(dialog)) : Reply::ignored();
  }
  // Both clear the browser's message; the flash from the state, if any, arrives through update().
  if (label == "Init" || label == "Random") {
    if (label == "Init") state.init_preset();
    else state.randomise_preset();
    shared_->message.reset();
    return Reply::handled();
  }
  if (label == "Import") {
    if (state.presets().io) state.presets().io->import_file();
    return Reply::handled();
  }
  if (label == "Share") {
    if (!state.presets().io) return Reply::ignored();
    // The current preset's name and text are shared; success shows "Link copied", failure its
    // error.
    const auto [name, text] = state.current_preset_text();
    Status shared = state.presets().io->share(name, text);
    shared_->message = shared ? std::string("Link copied") : shared.error();
    return Reply::handled();
  }
  if (label == "Export") {
    const float W = state.layout().width;
    // The export menu opens above its button, two rows tall, held inside the face horizontally and
    // below the top margin.
    Rect r{button.x, button.y - 2.0f - 42.0f, MENU_W, 42.0f};
    r.x = std::max(2.0f, std::min(r.x, W - 2.0f - r.w));
    r.y = std::max(2.0f, r.y);
    return Reply::open(std::make_unique<List>(
        r, std::vector<std::string>{"This preset\u2026", "All user presets\u2026"},
        [shared = shared_](std::size_t row, EditorState& st) {
          if (!st.presets().io) return Reply::close();
          if (row == 0) {
            const auto [name, text] = st.current_preset_text();
            st.presets().io->export_file(cat(name, ".preset"), text);
          } else {
            std::optional<LibraryExport> lib = st.export_library_text();
            // With no user presets, a message is shown instead of writing an empty bank.
            if (!lib || lib->count == 0) {
              shared->message = "No user presets to export";
            } else {
              st.presets().io->export_file("User presets.presetbank", lib->text);
            }
          }
          return Reply::close();
        }));
  }
  return Reply::ignored();
}

Reply PresetBrowser::preset_menu(std::size_t row, Point at, EditorState& state) {
  // Everything the menu and its follow-ups use is captured by value, since they run after this
  // call; each choice replaces the menu with its next step (rename field, folder list, or delete
  // confirmation).
  const PresetEntry entry = entries_[row];
  const PresetPath path = PresetPath::make(entry.place.folder, entry.name);
  auto shared = shared_;
  const Rect field_rect = presets_list_.row_rect(row);
  const Rect confirm = confirm_rect(state);
  const Rect menu_rect = menu_at(at, MENU_W, 60.0f, state);
  return Reply::open(std::make_unique<List>(
      menu_rect, std::vector<std::string>{"Rename", "Move to\u2026", "Delete"},
      [=, this](std::size_t choice, EditorState& st) -> Reply {
        if (choice == 0) {
          auto field = std::make_unique<TextField>(field_rect, entry.name, [=](std::string text, EditorState& s) {
            // Renames in the store; when the renamed preset is the current one, the session takes
            // the validated new name.
            Status renamed = shared->store.rename(path, text);
            if (!renamed) {
              shared->message = renamed.error();
              return Reply::handled();
            }
            const std::string now = *valid_name(text);
            if (is_current(s, entry)) s.set_preset_name(now);
            shared->message.reset();
            shared->changed = true;
            return Reply::close();
          });
          field->with_title("Preset Name");
          return Reply::replace(std::move(field));
        }
        if (choice == 1) {
          // Destinations are every folder except the preset's own; the menu is at least one row
          // tall.
          std::vector<std::optional<std::string>> targets;
          std::vector<std::string> labels;
          for (const Folder& f : shared->store.tree()) {
            if (f.name == entry.place.folder) continue;
            targets.push_back(f.name);
            labels.push_back(folder_label(f.name));
          }
          const float h = static_cast<float>(std::max<std::size_t>(1, labels.size())) * List::ROW + 6.0f;
          return Reply::replace(std::make_unique<List>(
              menu_at(at, MENU_W, h, st), std::move(labels), [=](std::size_t t, EditorState& s) {
                if (t >= targets.size()) return Reply::close();
                // After a move the browser selects the destination folder, and the session follows
                // when the moved preset is the current one.
                Status moved = shared->store.move_to(path, targets[t]);
                if (!moved) {
                  shared->message = moved.error();
                  return Reply::close();
                }
                if (is_current(s, entry)) s.set_preset_place(Place::user(targets[t]));
                shared->message.reset();
                shared->select = Place::user(targets[t]);
                shared->changed = true;
                return Reply::close();
              }));
        }
        (void)this;
        return Reply::replace(std::make_unique<Confirm>(
            confirm, cat("Delete ", curly(entry.name), "?"), "Delete", [=](EditorState& s) {
              // Deleting the current preset clears the session's place while keeping its loaded
              // values.
              Status removed = shared->store.remove(path);
              if (!removed) {
                shared->message = removed.error();
                return Reply::close();
              }
              if (is_current(s, entry)) s.set_preset_place(std::nullopt);
              shared->message = cat("Deleted ", curly(entry.name));
              shared->changed = true;
              return Reply::close();
            }));
      }));
}

Reply PresetBrowser::folder_menu(std::size_t row, Point at, EditorState& state) {
  // Only called for named user folder rows, as the guards in press() ensure.
  const std::string name = *place_rows_[row].place.folder;
  auto shared = shared_;
  const Rect field_rect = places_.row_rect(row);
  const Rect confirm = confirm_rect(state);
  // Captured at menu time: whether the selection must follow a rename or fall back to the root
  // after a delete.
  const bool was_selected = selected_ == place_rows_[row].place;
  return Reply::open(std::make_unique<List>(
      menu_at(at, MENU_W, 42.0f, state), std::vector<std::string>{"Rename", "Delete"},
      [=](std::size_t choice, EditorState&) -> Reply {
        if (choice == 0) {
          auto field = std::make_unique<TextField>(field_rect, name, [=](std::string text, EditorState& s) {
            Status renamed = shared->store.rename_folder(name, text);
            if (!renamed) {
              shared->message = renamed.error();
              return Reply::handled();
            }
            const std::string now = *valid_folder_name(text);
            const PresetSession& ps = s.presets();
            // The current preset's place follows its folder's new name.
            if (ps.place && ps.place->kind == Place::Kind::User && ps.place->folder == name) {
              s.set_preset_place(Place::user(now));
            }
            if (was_selected) shared->select = Place::user(now);
            shared->message.reset();
            shared->changed = true;
            return Reply::close();
          });
          field->with_title("Folder Name");
          return Reply::replace(std::move(field));
        }
        // The number of presets is read from the store now, so the question says how many go with
        // the folder: none, one, or a count.
        std::size_t count = 0;
        for (const Folder& f : shared->store.tree()) {
          if (f.name == name) count = f.presets.size();
        }
        const std::string question = count == 0   ? cat("Delete ", curly(name), "?")
                                     : count == 1 ? cat("Delete ", curly(name), " and its preset?")
                                                  : cat("Delete ", curly(name), " and its ", std::to_string(count), " presets?");
        return Reply::replace(std::make_unique<Confirm>(confirm, question, "Delete", [=](EditorState& s) {
          Status removed = shared->store.remove_folder(name);
          if (!removed) {
            shared->message = removed.error();
            return Reply::close();
          }
          const PresetSession& ps = s.presets();
          if (ps.place && ps.place->kind == Place::Kind::User && ps.place->folder == name) s.set_preset_place(std::nullopt);
          // A deleted folder that was selected gives way to the root folder.
          if (was_selected) shared->select = Place::user(std::nullopt);
          shared->message = cat("Deleted ", curly(name));
          shared->changed = true;
          return Reply::close();
        }));
      }));
}

// ---- Input

Reply PresetBrowser::press(const in::PointerDown& e, EditorState& state) {
  // Hit order: close glyph, search field, footer buttons, a user preset's menu button, a folder's
  // menu button, then the lists.
  const Point p = e.position;
  if (close_rect().contains(p)) return Reply::close();
  if (search_.rect().contains(p)) return search_.input({state.clock(), e}, state);
  for (const Button& b : buttons()) {
    if (b.rect.contains(p)) return footer(b.label, b.rect, state);
  }
  if (const auto row = presets_list_.row_at(p); row && *row < entries_.size() &&
                                                entries_[*row].place.kind == Place::Kind::User &&
                                                row_menu_rect(presets_list_, *row).contains(p)) {
    return preset_menu(*row, p, state);
  }
  if (const auto row = places_.row_at(p); row && *row < place_rows_.size() &&
                                          place_rows_[*row].kind == PlaceRow::Kind::Place &&
                                          place_rows_[*row].place.kind == Place::Kind::User &&
                                          place_rows_[*row].place.folder && row_menu_rect(places_, *row).contains(p)) {
    return folder_menu(*row, p, state);
  }
  // A press on a user preset arms a possible drag from this point; any other press clears it.
  armed_ = user_preset_row(p);
  press_at_ = p;
  dragging_ = false;
  const in::RawInput raw{state.clock(), e};
  // Both lists see the press and their replies are combined, so each can update its own selection.
  return Reply::and_(places_.input(raw, state), presets_list_.input(raw, state));
}

Reply PresetBrowser::input(const in::RawInput& input, EditorState& state) {
  return std::visit(
      [&](const auto& e) -> Reply {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerDown>) {
          pointer_ = e.position;
          return press(e, state);
        } else if constexpr (std::is_same_v<E, in::PointerMove>) {
          // Hot state before the move, so the close glyph is repainted only when it changes;
          // footer buttons are always repainted for their hover.
          const bool was_hot = close_rect().contains(pointer_);
          pointer_ = e.position;
          // The drag starts beyond 4 units from the press: a move of (3, 3) is 4.24 and starts it.
          if (armed_ && !dragging_ && std::hypot(e.position.x - press_at_.x, e.position.y - press_at_.y) > DRAG_START) {
            dragging_ = true;
          }
          // While dragging, the lists get no moves, so their hover and selection stay still.
          if (dragging_) return Reply::handled();
          Reply r = Reply::and_(search_.input(input, state),
                                Reply::and_(places_.input(input, state), presets_list_.input(input, state)));
          // Footer buttons and the close glyph light under the pointer.
          if (was_hot != close_rect().contains(pointer_)) r = Reply::and_(std::move(r), Reply::repaint({close_rect()}));
          std::vector<Rect> bs;
          for (const Button& b : buttons()) bs.push_back(b.rect);
          return Reply::and_(std::move(r), Reply::repaint(std::move(bs)));
        } else if constexpr (std::is_same_v<E, in::PointerUp>) {
          pointer_ = e.position;
          // The armed row is cleared first so every release ends it; it is restored only for
          // drop_row, which reads armed_.
          const std::optional<std::size_t> armed = std::exchange(armed_, std::nullopt);
          // The search field always gets the release so its own text drag ends.
          search_.input(input, state);
          if (dragging_) {
            dragging_ = false;
            armed_ = armed;
            const std::optional<std::size_t> target = drop_row(e.position);
            armed_.reset();
            if (!target || !armed) return Reply::handled();
            const PresetEntry entry = entries_[*armed];
            const Place to = place_rows_[*target].place;
            // The drop moves the preset into the target folder; on success the session follows a
            // moved current preset and the browser selects the target and rebuilds at once.
            Status moved = shared_->store.move_to(PresetPath::make(entry.place.folder, entry.name), to.folder);
            if (!moved) {
              shared_->message = moved.error();
            } else {
              if (is_current(state, entry)) state.set_preset_place(to);
              shared_->message.reset();
              selected_ = to;
              rebuild(state);
            }
            return Reply::handled();
          }
          // Without a drag the release goes to both lists.
          return Reply::and_(places_.input(input, state), presets_list_.input(input, state));
        } else if constexpr (std::is_same_v<E, in::Wheel>) {
          // The wheel scrolls whichever list is under the pointer.
          if (places_.rect().contains(e.position)) return places_.input(input, state);
          if (presets_list_.rect().contains(e.position)) return presets_list_.input(input, state);
          return Reply::ignored();
        } else if constexpr (std::is_same_v<E, in::KeyEvent>) {
          // Enter and the navigation keys drive the preset list; every other key goes to the
          // search field.
          if (const auto* named = std::get_if<NamedKey>(&e.key)) {
            switch (*named) {
              case NamedKey::Enter:
              case NamedKey::ArrowUp:
              case NamedKey::ArrowDown:
              case NamedKey::PageUp:
              case NamedKey::PageDown:
                return presets_list_.input(input, state);
              default:
                break;
            }
          }
          const std::string before = search_.text();
          Reply r = search_.input(input, state);
          // A changed search text filters the list again.
          if (search_.text() != before) {
            rebuild_presets(state);
            return Reply::handled();
          }
          return r;
        } else {
          return Reply::ignored();
        }
      },
      input.kind);
}

}  // namespace lattica
