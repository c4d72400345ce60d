/*
 * Embeds an editor view as a child X11 window inside a window the host supplies, draws its frames
 * through a Presenter, and turns X events into editor input. EmbeddedWindow is a thin public
 * wrapper: each call that may write to the server runs the matching WindowImpl method inside a
 * QuietPipe. WindowImpl::open picks a visual, sizes and creates the window, watches the parent's
 * structure events and draws once before mapping. The host then calls tick or pump; both drain the
 * shared connection, which routes events to on_event, and both draw only while the window, its
 * parent and every ancestor are mapped and the window is not wholly covered. The editor state is
 * reached only through Exclusive::try_use, and work that cannot get it is skipped, while busy_
 * turns away re-entrant calls made during input handling or ticking.
 */
#include "lattica/host/window.hpp"

#include <signal.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lattica/core/menu_queue.hpp"
#include "lattica/core/zoom.hpp"
#include "lattica/editor/view.hpp"
#include "lattica/host/clipboard.hpp"
#include "lattica/host/preset_io.hpp"
#include "lattica/host/translate.hpp"
#include "present.hpp"
#include "x11.hpp"
#include "xdnd.hpp"

namespace lattica::host {

namespace {

// Our writes to the X connection must not kill a host that keeps SIGPIPE's
// default: while a call of ours runs, SIGPIPE is blocked on the calling thread,
// and one that our writes raised (to a server that has gone) is consumed
// before the host's mask comes back. A SIGPIPE already pending is left alone.
class QuietPipe {
 public:
  // Blocks SIGPIPE and saves the host's mask, then records whether a SIGPIPE was already pending,
  // so the destructor never consumes a signal that predates this call.
  QuietPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  // Only a SIGPIPE that became pending during the call is consumed, and it is consumed before the
  // saved mask returns, so it is never delivered to the host's handler or default action.
  ~QuietPipe() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        // The zero timeout makes sigtimedwait return at once; the loop repeats only when it was
        // interrupted, and any other failure just ends it.
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // A copy would restore the saved mask a second time.
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

}  // namespace

// Milliseconds on a monotonic clock since the first call in the process, which returns about 0;
// the origin is a function-local static, set once.
double clock_ms() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point ORIGIN = Clock::now();
  return std::chrono::duration<double, std::milli>(Clock::now() - ORIGIN).count();
}

// Scale from the Xft.dpi entry of the root window's RESOURCE_MANAGER database, taking 96 dpi as
// 1.0: "Xft.dpi: 144" gives 1.5. It returns 1.0 when there is no connection, no property, no such
// line or a value outside 48 to 768; if the line appears more than once, the last valid one wins.
double system_scale() {
  const QuietPipe quiet;
  std::string error;
  auto conn = x11::Connection::acquire(error);
  if (!conn) return 1.0;
  xcb_connection_t* c = conn->get();
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, conn->screen().root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 16384), nullptr);
  double scale = 1.0;
  if (r && r->format == 8) {
    const std::string_view db(static_cast<const char*>(xcb_get_property_value(r)),
                              static_cast<std::size_t>(xcb_get_property_value_length(r)));
    std::size_t at = 0;
    while (at < db.size()) {
      // The last line may have no newline: find returns npos, which is clamped to the end.
      const std::size_t end = std::min(db.find('\n', at), db.size());
      const std::string_view line = db.substr(at, end - at);
      // Past the last line this exceeds the size, which ends the loop.
      at = end + 1;
      if (!line.starts_with("Xft.dpi:")) continue;
      // The text after the 8-character prefix; strtod skips leading blanks, and text that is not a
      // number gives 0, which fails the range check.
      const std::string value(line.substr(8));
      const double dpi = std::strtod(value.c_str(), nullptr);
      if (dpi >= 48.0 && dpi <= 768.0) scale = dpi / 96.0;
    }
  }
  std::free(r);
  return scale;
}

// Gives the state a native preset loader and saver tied to the given window XID; it replaces
// whatever the state had.
void install_native_preset_io(EditorState& state, std::uint32_t window_xid) {
  state.set_preset_io(std::make_unique<NativePresetIo>(window_xid));
}

namespace {

// At most one view tick per 8 ms, about 125 per second.
constexpr double TICK_MS = 8.0;
// The mapped flag in the second word of _XEMBED_INFO.
constexpr std::uint32_t XEMBED_MAPPED = 1;
// How often the window asks the server whether it can be seen at all: a
// window whose ancestor the host unmapped hears nothing of it.
constexpr double VIEWABLE_CHECK_MS = 250.0;

// Mod1 is taken as Alt, and Control sets both control and command, so shortcuts written for
// command answer to Control here.
Modifiers mods_of(std::uint16_t state) {
  Modifiers m;
  m.shift = state & XCB_MOD_MASK_SHIFT;
  m.alt = state & XCB_MOD_MASK_1;
  m.control = m.command = state & XCB_MOD_MASK_CONTROL;
  return m;
}

// The W3C name of a key: named keys, modifier keys, else the typed character.
std::string key_name(xkb_state* keyboard, xcb_keycode_t code, std::uint16_t state) {
  // Without an xkb state (the extension or keymap failed to load), every key has an empty name.
  if (!keyboard) return {};
  // Forwarded events carry only the keycode and the modifier mask: the
  // keyboard state is rebuilt from that mask for every event.
  xkb_state_update_mask(keyboard, state & 0xff, 0, 0, 0, 0, (state >> 13) & 3);
  // Named keys are matched with all modifiers in place, so keypad keys with their navigation
  // meaning map to the same names as the main keys.
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(keyboard, code);
  switch (sym) {
    case XKB_KEY_Return: case XKB_KEY_KP_Enter: return "Enter";
    case XKB_KEY_Escape: return "Escape";
    case XKB_KEY_BackSpace: return "Backspace";
    case XKB_KEY_Delete: case XKB_KEY_KP_Delete: return "Delete";
    case XKB_KEY_Tab: case XKB_KEY_ISO_Left_Tab: return "Tab";
    case XKB_KEY_Up: case XKB_KEY_KP_Up: return "ArrowUp";
    case XKB_KEY_Down: case XKB_KEY_KP_Down: return "ArrowDown";
    case XKB_KEY_Left: case XKB_KEY_KP_Left: return "ArrowLeft";
    case XKB_KEY_Right: case XKB_KEY_KP_Right: return "ArrowRight";
    case XKB_KEY_Home: case XKB_KEY_KP_Home: return "Home";
    case XKB_KEY_End: case XKB_KEY_KP_End: return "End";
    case XKB_KEY_Page_Up: case XKB_KEY_KP_Page_Up: return "PageUp";
    case XKB_KEY_Page_Down: case XKB_KEY_KP_Page_Down: return "PageDown";
    case XKB_KEY_Shift_L: case XKB_KEY_Shift_R: return "Shift";
    case XKB_KEY_Control_L: case XKB_KEY_Control_R: return "Control";
    case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: return "Alt";
    case XKB_KEY_ISO_Level3_Shift: case XKB_KEY_Mode_switch: return "AltGraph";
    case XKB_KEY_Meta_L: case XKB_KEY_Meta_R: case XKB_KEY_Super_L: case XKB_KEY_Super_R: return "Meta";
    case XKB_KEY_Caps_Lock: return "CapsLock";
    default: break;
  }
  // The UTF-8 buffer holds the typed text, zero-filled.
  char text[16] = {};
  // Control turns letters into control characters; the key's own character
  // is wanted (Control+V is 'v' with control held).
  xkb_state_update_mask(keyboard, state & XCB_MOD_MASK_SHIFT, 0, state & XCB_MOD_MASK_LOCK, 0, 0, (state >> 13) & 3);
  const int n = xkb_state_key_get_utf8(keyboard, code, text, sizeof text);
  // Empty output, control characters below 0x20 and DEL are reported as "Unidentified".
  if (n <= 0 || static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f) return "Unidentified";
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

// Owns the editor window, its graphics context and any colormap, and is registered with the shared
// connection as the event sink of both its own window and the host's parent window.
class WindowImpl final : public x11::EventSink {
 public:
  WindowImpl(std::shared_ptr<x11::Connection> conn, std::uint32_t parent, const WindowSettings& settings,
             Exclusive<EditorState> state, std::unique_ptr<core::RasterSource> faceplate, double host_scale)
      : conn_(std::move(conn)),
        parent_(parent),
        settings_(settings),
        state_(std::move(state)),
        faceplate_(std::move(faceplate)),
        zoom_(settings.zoom),
        host_scale_(host_scale) {}

  bool open(std::string& error);
  ~WindowImpl() override;

  void on_event(const xcb_generic_event_t* event) override;
  void tick();
  void pump();
  void set_zoom(float zoom);
  void set_host_scale(double scale);
  void set_badge(std::string text);
  void show();
  void hide();

  float zoom() const { return zoom_; }
  std::pair<std::uint32_t, std::uint32_t> size() const { return {frame_.width(), frame_.height()}; }
  int fd() const { return conn_->fd(); }
  bool dead() const { return parent_gone_ || conn_->broken(); }
  std::uint32_t xid() const { return window_; }
  bool uses_shm() const { return presenter_ && presenter_->uses_shm(); }
  std::uint64_t presents() const { return presents_; }
  bool presenting() const { return presenter_ && presenter_->busy(); }

 private:
  void apply_scale();
  void view_tick();
  void draw();
  void draw_if_needed();
  void check_viewable();
  void handle(const host::platform::Event& event);
  void after_input();
  void set_cursor(CursorKind kind);
  void key(const xcb_key_press_event_t* e);
  // Keys go to the editor while a text field edits or a menu or dialog is
  // open (Escape closes it); otherwise they are the host's.
  bool takes_keys() const { return view_->takes_text() || view_->panel_count() > 0; }
  void take_focus();
  void give_focus_back();
  void follow_parent(std::uint32_t width, std::uint32_t height);
  void drop(const xdnd::Dropped& dropped);

  std::shared_ptr<x11::Connection> conn_;
  xcb_window_t parent_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  xcb_colormap_t colormap_ = 0;
  WindowSettings settings_;
  Exclusive<EditorState> state_;
  std::unique_ptr<core::RasterSource> faceplate_;
  std::unique_ptr<EditorView> view_;
  std::unique_ptr<Presenter> presenter_;
  std::unique_ptr<xdnd::Target> dnd_;
  core::Pixmap frame_;
  Translator translator_;
  float zoom_;
  double host_scale_;
  int redraw_ = 2;  // 0 damage only, 1 whole buffer, 2 rebuild everything
  bool ticked_ = false;
  double last_tick_ = 0.0;
  bool busy_ = false;  // re-entrancy guard of the callbacks
  bool mapped_ = false;
  bool parent_mapped_ = true;
  // Whether the server can show the window at all (every ancestor mapped), and
  // whether other windows cover it wholly; drawing stops while it cannot be seen.
  bool viewable_ = true;
  bool obscured_ = false;
  // Cookie of the one GetWindowAttributes request in flight, if any; a new one is sent only after
  // the last reply is taken.
  std::optional<xcb_get_window_attributes_cookie_t> viewable_query_;
  bool query_overtaken_ = false;  // a visibility event came while the query was out
  // clock_ms time at which the last viewability query was sent.
  double viewable_asked_ = 0.0;
  // Set by DestroyNotify; it makes dead() true and stops every later request on the parent.
  bool parent_gone_ = false;
  // Whether this window last took the input focus; FocusOut clears it.
  bool focused_ = false;
  // Empty until the first set_cursor, so the first call always sends a cursor.
  std::optional<CursorKind> cursor_;
  // Counts draws that reached the presenter, whatever their outcome.
  std::uint64_t presents_ = 0;
};

// Steps run in order: query the parent, pick a visual, build the view (which needs the state),
// create the window with a checked request, register it, watch the parent, set the XEmbed and name
// properties, create the GC, presenter and drop target, then size, draw and map. Every failure
// returns false with a message, and window_ stays 0 unless CreateWindow succeeded.
bool WindowImpl::open(std::string& error) {
  xcb_connection_t* c = conn_->get();
  const xcb_screen_t& screen = conn_->screen();
  // The parent's visual: a 24-bit TrueColor parent lends us its own; any other
  // (an ARGB parent, say) gets a 24-bit TrueColor visual of the screen with our
  // own colormap and border pixel, or CreateWindow fails with BadMatch.
  xcb_get_window_attributes_reply_t* attrs =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent_), nullptr);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, parent_), nullptr);
  if (!attrs || !geometry) {
    std::free(attrs);
    std::free(geometry);
    error = "the host window is not an X11 window";
    return false;
  }
  const xcb_visualid_t parent_visual = attrs->visual;
  // Any state other than unmapped, including unviewable, counts as mapped here.
  parent_mapped_ = attrs->map_state != XCB_MAP_STATE_UNMAPPED;
  const std::uint8_t parent_depth = geometry->depth;
  std::free(attrs);
  std::free(geometry);

  xcb_visualid_t visual = 0;
  bool parent_fits = false;
  // The first 24-bit TrueColor visual with 8-bit channels in red, green, blue order is kept as the
  // fallback, and the parent's own visual wins when it is one of them and the parent is 24 bits
  // deep.
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      const bool truecolor = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && d.data->depth == 24 &&
                             v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                             v.data->blue_mask == 0xff;
      if (!truecolor) continue;
      if (v.data->visual_id == parent_visual && parent_depth == 24) parent_fits = true;
      if (!visual) visual = v.data->visual_id;
    }
  }
  if (parent_fits) visual = parent_visual;
  if (!visual) {
    error = "the X server offers no 24-bit TrueColor visual";
    return false;
  }
  // The translator needs the scale before any input arrives; apply_scale sets it again below.
  translator_.set_scale(zoom_ * host_scale_, host_scale_);

  // The frame size at the current scale decides the window's size.
  auto view = [&]() -> std::unique_ptr<EditorView> {
    // The state is held only inside this lambda, so the guard is released before the rest of open
    // runs.
    auto use = state_.try_use();
    if (!use) return nullptr;
    std::string ignored;
    // A clipboard that fails to open is ignored, and the editor then runs without one.
    if (std::shared_ptr<X11Clipboard> clipboard = X11Clipboard::open(ignored)) (*use)->set_clipboard(clipboard);
    // The faceplate is moved into the view, so open can build a view only once.
    return std::make_unique<EditorView>(**use, std::move(faceplate_));
  }();
  if (!view) {
    error = "the editor state is busy";
    return false;
  }
  view_ = std::move(view);
  view_->set_scale(static_cast<float>(zoom_ * host_scale_));
  const auto [w, h] = view_->frame_size();
  // The window cannot have a zero size.
  if (w == 0 || h == 0) programming_error("non-empty editor");

  if (!parent_fits) {
    colormap_ = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen.root, visual);
  }
  window_ = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                               XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                               XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                               XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE |
                               XCB_EVENT_MASK_VISIBILITY_CHANGE;
  std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
  // Values follow the ascending order of their mask bits: background pixmap, border pixel, event
  // mask, then colormap, the last used only when a colormap exists. A None background keeps the
  // server from clearing exposed areas before a redraw.
  std::uint32_t values[4] = {XCB_BACK_PIXMAP_NONE, 0, events, 0};
  if (colormap_) {
    mask |= XCB_CW_COLORMAP;
    values[3] = colormap_;
  }
  // The checked request waits for the server's answer, so a refusal is known here instead of
  // surfacing later as a stray error.
  const auto created = xcb_create_window_checked(c, 24, window_, parent_, 0, 0, static_cast<std::uint16_t>(w),
                                                 static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                                 visual, mask, values);
  // Resetting window_ keeps the destructor from unregistering or destroying a window that never
  // existed.
  if (x11::failed(c, created)) {
    window_ = 0;
    error = "the X server refused the editor window";
    return false;
  }
  // From here on, dispatch routes events for this XID to on_event.
  conn_->add(window_, this);
  // The file dialogs are the editor window's children.
  if (auto use = state_.try_use()) install_native_preset_io(**use, window_);
  // The host hides its window by unmapping it (instead of closing us): watch
  // it, and draw nothing while it is hidden. Our event mask on the host's
  // window is our own; nothing of the host's changes.
  const std::uint32_t parent_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // This sets only this client's event selection on the parent; the destructor clears it again.
  xcb_change_window_attributes(c, parent_, XCB_CW_EVENT_MASK, &parent_events);
  conn_->add(parent_, this);
  const x11::Atoms& a = conn_->atoms();
  // XEmbed info: protocol version 0, flags "mapped".
  const std::uint32_t xembed[2] = {0, XEMBED_MAPPED};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, a.xembed_info, a.xembed_info, 32, 2, xembed);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, a.wm_name, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(settings_.title.size()), settings_.title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, a.net_wm_name, a.utf8_string, 8,
                      static_cast<std::uint32_t>(settings_.title.size()), settings_.title.data());
  gc_ = xcb_generate_id(c);
  const std::uint32_t no_exposures = 0;
  // Graphics exposures are off, so copies through this GC raise no GraphicsExposure or NoExposure
  // events.
  xcb_create_gc(c, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  presenter_ = std::make_unique<Presenter>(conn_, window_, gc_);
  dnd_ = std::make_unique<xdnd::Target>(conn_, window_);
  set_cursor(CursorKind::Arrow);
  // apply_scale sizes the frame, presenter, window and size hints; draw is called directly because
  // draw_if_needed refuses while the window is unmapped, so the first map shows content.
  apply_scale();
  draw();
  xcb_map_window(c, window_);
  xcb_flush(c);
  return true;
}

// Teardown runs in order: cancel the view's interaction and detach the clipboard while the state
// can still be reached, drop the view, release the presenter, discard any pending viewability
// reply and unregister both sinks. Requests to the server follow only on a working connection.
WindowImpl::~WindowImpl() {
  if (view_) {
    if (auto use = state_.try_use()) {
      view_->cancel(**use);
      (*use)->set_clipboard(nullptr);
    }
  }
  view_.reset();
  if (presenter_) presenter_->release();
  presenter_.reset();
  dnd_.reset();
  // Discarding the reply keeps the library from holding it for a request nobody will read.
  if (viewable_query_ && !conn_->broken()) xcb_discard_reply(conn_->get(), viewable_query_->sequence);
  if (window_) conn_->remove(window_);
  conn_->remove(parent_);
  xcb_connection_t* c = conn_->get();
  if (!conn_->broken()) {
    if (!parent_gone_) {
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      // Clears this client's selection on the parent, leaving other clients' selections as they
      // are.
      xcb_change_window_attributes(c, parent_, XCB_CW_EVENT_MASK, &none);
    }
    if (focused_) give_focus_back();
    if (gc_) xcb_free_gc(c, gc_);
    // A parent destroyed by the host took our window with it.
    if (window_ && !parent_gone_) xcb_destroy_window(c, window_);
    if (colormap_) xcb_free_colormap(c, colormap_);
    xcb_flush(c);
  }
}

// The drawing scale is zoom times host scale: zoom 1.5 at host scale 2 draws at 3.0. The view's
// frame size at that scale sets the pixmap, the presenter, the window size and the size hints, and
// redraw_ = 2 makes the next draw rebuild everything.
void WindowImpl::apply_scale() {
  const double scale = zoom_ * host_scale_;
  translator_.set_scale(scale, host_scale_);
  view_->set_scale(static_cast<float>(scale));
  const auto [w, h] = view_->frame_size();
  if (w == 0 || h == 0) programming_error("non-empty editor");
  frame_ = core::Pixmap(w, h);
  presenter_->resize(w, h);
  if (window_ && !conn_->broken()) {
    const std::uint32_t size[2] = {w, h};
    xcb_configure_window(conn_->get(), window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // Hosts that size their frame from the child's hints see a fixed size.
    std::uint32_t hints[18] = {};
    // In WM_NORMAL_HINTS, bits 4 and 5 flag the program's minimum and maximum size, held in words
    // 5 and 6 and words 7 and 8, so minimum and maximum both equal the frame size.
    hints[0] = (1u << 4) | (1u << 5);  // program minimum and maximum size
    hints[5] = hints[7] = w;
    hints[6] = hints[8] = h;
    xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, window_, conn_->atoms().wm_normal_hints,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  }
  redraw_ = 2;
}

// The first call always runs, and later ones come at least TICK_MS apart; a call that cannot get
// the state leaves last_tick_ alone, so the next call tries again.
void WindowImpl::view_tick() {
  const double now = clock_ms();
  if (ticked_ && now - last_tick_ < TICK_MS) return;
  auto use = state_.try_use();
  if (!use) return;
  ticked_ = true;
  last_tick_ = now;
  view_->tick(**use, now);
}

// Renders into frame_ the rectangles the view reports and hands them to the presenter, asking for
// a full rebuild when redraw_ is 2 and for the whole buffer when it is 1. redraw_ goes back to 0
// when the outcome is Full or Deferred, or when it was 1; a rebuild that ends in any other outcome
// stays at 2 and is asked for again.
void WindowImpl::draw() {
  if (dead() || !presenter_) return;
  auto use = state_.try_use();
  if (!use) {
    // The state is busy, so the next draw rebuilds everything.
    redraw_ = 2;
    return;
  }
  const std::vector<core::IRect>& rects = view_->render(**use, frame_.as_mut());
  const auto outcome = presenter_->present(frame_.as_ref(), rects, redraw_ == 2, redraw_ == 1);
  ++presents_;
  if (outcome == Presenter::Outcome::Full || redraw_ == 1 || outcome == Presenter::Outcome::Deferred) redraw_ = 0;
}

// Drawing needs no callback in progress, a live connection, both windows mapped, a viewable window
// not wholly obscured, and a pending redraw or pending compositor damage.
void WindowImpl::draw_if_needed() {
  if (busy_ || dead() || !mapped_ || !parent_mapped_ || !viewable_ || obscured_) return;
  if (redraw_ != 0 || !view_->compositor().pending().empty()) draw();
}

// Asks the server for the window's map state without blocking: a query in flight is polled and
// returns at once until its reply arrives, and a new query goes out at most every
// VIEWABLE_CHECK_MS. Sent at t = 0 and unanswered at t = 100, it returns; answered at t = 120, it
// is applied; the next goes out at t = 250 or later.
void WindowImpl::check_viewable() {
  xcb_connection_t* c = conn_->get();
  if (viewable_query_) {
    xcb_get_window_attributes_reply_t* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(c, viewable_query_->sequence, reinterpret_cast<void**>(&reply), &error)) return;
    viewable_query_.reset();
    // A VisibilityNotify that came while the query was out is newer than the reply, so the reply
    // is dropped.
    const bool overtaken = std::exchange(query_overtaken_, false);
    if (reply && !overtaken) {
      const bool was = viewable_;
      viewable_ = reply->map_state == XCB_MAP_STATE_VIEWABLE;
      // Shown again: what the server held of the window is gone.
      if (viewable_ && !was && redraw_ == 0) redraw_ = 1;
    }
    std::free(reply);
    std::free(error);
    return;
  }
  const double now = clock_ms();
  if (!window_ || now - viewable_asked_ < VIEWABLE_CHECK_MS) return;
  viewable_asked_ = now;
  viewable_query_ = xcb_get_window_attributes(c, window_);
  xcb_flush(c);
}

// Drains events, then stops if the window is dead, updates viewability, runs queued menu undo and
// redo, and ticks the view with busy_ set, drawing last once busy_ is clear.
void WindowImpl::tick() {
  if (busy_) return;
  conn_->pump();
  if (dead()) return;
  check_viewable();
  busy_ = true;
  if (auto use = state_.try_use()) {
    // This editor's own menu requests only.
    for (const core::menu::Request r : (*use)->menu_requests().take()) {
      // Every request other than Undo is taken as Redo.
      if (r == core::menu::Request::Undo) (*use)->undo(); else (*use)->redo();
    }
  }
  view_tick();
  busy_ = false;
  draw_if_needed();
}

// Delivers events and draws without ticking the view or taking menu requests.
void WindowImpl::pump() {
  if (busy_) return;
  conn_->pump();
  draw_if_needed();
}

// While busy_ is set, the change is dropped, not deferred.
void WindowImpl::set_zoom(float zoom) {
  if (zoom == zoom_ || busy_) return;
  zoom_ = zoom;
  apply_scale();
  draw_if_needed();
}

// Like set_zoom: unchanged or re-entrant calls are dropped.
void WindowImpl::set_host_scale(double scale) {
  if (scale == host_scale_ || busy_) return;
  host_scale_ = scale;
  apply_scale();
  draw_if_needed();
}

// Unlike the zoom setters, this is not refused while busy_; draw_if_needed still is.
void WindowImpl::set_badge(std::string text) {
  view_->set_badge(std::move(text));
  draw_if_needed();
}

// mapped_ changes only when the MapNotify arrives, not here.
void WindowImpl::show() {
  if (dead()) return;
  xcb_map_window(conn_->get(), window_);
  xcb_flush(conn_->get());
}

void WindowImpl::hide() {
  if (dead()) return;
  xcb_unmap_window(conn_->get(), window_);
  xcb_flush(conn_->get());
}

// Skipping an unchanged kind saves a request on every motion event; the connection caches one
// cursor per kind.
void WindowImpl::set_cursor(CursorKind kind) {
  if (cursor_ == kind || dead()) return;
  cursor_ = kind;
  const std::uint32_t cursor = conn_->cursor(static_cast<int>(kind));
  xcb_change_window_attributes(conn_->get(), window_, XCB_CW_CURSOR, &cursor);
}

// Events the translator rejects, and events that arrive while the state is busy, are dropped.
// busy_ stays set while the view handles the event, so set_zoom, set_host_scale, tick and pump
// called back from inside it return at once.
void WindowImpl::handle(const platform::Event& event) {
  std::optional<core::input::RawInput> raw = translator_.translate(event);
  if (!raw) return;
  raw->time_ms = clock_ms();
  {
    auto use = state_.try_use();
    if (!use) return;
    busy_ = true;
    view_->handle(**use, *raw);
    set_cursor(view_->cursor(**use));
    busy_ = false;
  }
  after_input();
}

void WindowImpl::after_input() {
  // A press into a text field takes the keyboard; everything else leaves it
  // with the host.
  draw_if_needed();
}

// Focus reverts to the parent if this window stops being viewable.
void WindowImpl::take_focus() {
  if (focused_ || !mapped_ || parent_gone_ || dead()) return;
  focused_ = true;
  xcb_set_input_focus(conn_->get(), XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
}

// The parent's size is converted to logical units before the zoom is chosen: a parent 1600 pixels
// wide at host scale 2 counts as 800.
void WindowImpl::follow_parent(std::uint32_t width, std::uint32_t height) {
  // A host that resizes its window without set_size: the nearest zoom step
  // for the parent's new size. Nothing is asked of the host in return.
  if (width == 0 || height == 0 || busy_) return;
  const float zoom = core::zoom_for_size(settings_.logical_width, settings_.logical_height,
                                         static_cast<float>(width / host_scale_),
                                         static_cast<float>(height / host_scale_));
  if (zoom != zoom_) set_zoom(zoom);
}

// focused_ is cleared first, whether or not the request reaches the server.
void WindowImpl::give_focus_back() {
  focused_ = false;
  xcb_set_input_focus(conn_->get(), XCB_INPUT_FOCUS_PARENT, parent_, XCB_CURRENT_TIME);
}

void WindowImpl::key(const xcb_key_press_event_t* e) {
  // Masking off the synthetic bit (0x80) treats events sent by another client like real ones.
  const bool pressed = (e->response_type & 0x7f) == XCB_KEY_PRESS;
  std::string name = key_name(conn_->keyboard(), e->detail, e->state);
  if (pressed && settings_.zoom_keys && view_->panel_count() == 0 && name.size() == 1 && name[0] >= '1' &&
      name[0] <= '5') {
    // Keys '1' to '5' pick ZOOMS[0] to ZOOMS[4], whatever modifiers are held, and only on press.
    set_zoom(core::ZOOMS[static_cast<std::size_t>(name[0] - '1')]);
    return;
  }
  if (settings_.keys_only_when_typing && !takes_keys()) {
    // Not ours: the host's shortcuts keep working. Sent to the parent with an
    // empty event mask, which reaches the client that made it.
    if (parent_gone_) return;
    xcb_key_press_event_t copy = *e;
    // An event mask of 0 and no propagation deliver the copy only to the client that created the
    // parent, and the server sets the synthetic bit itself.
    copy.response_type = e->response_type & 0x7f;
    copy.event = parent_;
    copy.child = XCB_WINDOW_NONE;
    xcb_send_event(conn_->get(), 0, parent_, 0, reinterpret_cast<const char*>(&copy));
    xcb_flush(conn_->get());
    return;
  }
  handle(platform::Key{mods_of(e->state), std::move(name), pressed});
  // A key that ended text editing or closed the last panel hands the keyboard back to the host.
  if (pressed && focused_ && !takes_keys()) give_focus_back();
}

void WindowImpl::drop(const xdnd::Dropped& dropped) {
  // A drop without paths produces no input.
  if (dropped.paths.empty()) return;
  handle(platform::FilesDropped{dropped.paths, dropped.x, dropped.y});
}

// Maps each X event for the editor window or the parent onto redraw flags, map and visibility
// state, zoom, focus or editor input; events of both windows arrive here, distinguished by their
// window field where it matters.
void WindowImpl::on_event(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7f;
  switch (type) {
    case XCB_EXPOSE:
      // An expose asks for the whole buffer unless a full rebuild is already pending.
      if (redraw_ == 0) redraw_ = 1;
      return;
    case XCB_MAP_NOTIFY:
      if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == parent_) {
        parent_mapped_ = true;
      } else {
        mapped_ = true;
      }
      if (redraw_ == 0) redraw_ = 1;
      return;
    case XCB_VISIBILITY_NOTIFY: {
      // Sent when the window becomes viewable again, too (an ancestor mapped).
      const auto* e = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
      if (e->window != window_) return;
      // Any state other than fully obscured lets drawing resume.
      obscured_ = e->state == XCB_VISIBILITY_FULLY_OBSCURED;
      if (viewable_query_) query_overtaken_ = true;
      if (!viewable_ && redraw_ == 0) redraw_ = 1;
      viewable_ = true;
      return;
    }
    case XCB_UNMAP_NOTIFY:
      if (reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == parent_) {
        parent_mapped_ = false;
      } else {
        // Unmapping needs no redraw now; the next MapNotify asks for one.
        mapped_ = false;
      }
      return;
    case XCB_CONFIGURE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      // Only the parent's size changes the zoom; this window's own configure events are ignored.
      if (e->window == parent_) follow_parent(e->width, e->height);
      return;
    }
    case XCB_DESTROY_NOTIFY:
      // The host destroyed its window (and ours with it) before closing us.
      parent_gone_ = true;
      // The presenter drops its server resources at once, before any further drawing.
      if (presenter_) presenter_->release();
      return;
    case XCB_MOTION_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
      handle(platform::Moved{mods_of(e->state), double(e->event_x), double(e->event_y)});
      return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
      const bool pressed = type == XCB_BUTTON_PRESS;
      // Keep the pointer position current: the press may come without motion.
      handle(platform::Moved{mods_of(e->state), double(e->event_x), double(e->event_y)});
      // Buttons 4 to 7 are the wheel: 4 up, 5 down, 6 left, 7 right. Each press is one line, so
      // button 4 gives dy = 1 and button 7 gives dx = 1, and releases are ignored.
      if (e->detail >= 4 && e->detail <= 7) {
        if (!pressed) return;
        const double dy = e->detail == 4 ? 1.0 : e->detail == 5 ? -1.0 : 0.0;
        const double dx = e->detail == 6 ? -1.0 : e->detail == 7 ? 1.0 : 0.0;
        handle(platform::WheelLines{mods_of(e->state), dx, dy});
        return;
      }
      handle(platform::Button{mods_of(e->state), e->detail, pressed});
      // A press that opened a text field, a menu or a dialog takes the
      // keyboard; a click that closed the last of them hands it back.
      if (pressed && takes_keys()) take_focus();
      else if (focused_ && !takes_keys()) give_focus_back();
      return;
    }
    case XCB_LEAVE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
      // An inferior leave means the pointer moved into a child window and is still inside this
      // one.
      if (e->detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
      handle(platform::Left{});
      // A text field keeps the keyboard while it edits, wherever the pointer is.
      if (focused_ && !view_->takes_text()) give_focus_back();
      return;
    }
    case XCB_FOCUS_OUT:
      // Cleared here so a later press can take the focus again.
      focused_ = false;
      handle(platform::FocusOut{});
      return;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      key(reinterpret_cast<const xcb_key_press_event_t*>(event));
      return;
    case XCB_CLIENT_MESSAGE:
    case XCB_SELECTION_NOTIFY:
      if (dnd_) {
        if (auto dropped = dnd_->on_event(event)) drop(*dropped);
      }
      return;
    default:
      // A shared-memory completion tells the presenter the server has finished its put; it is
      // handed the current frame.
      if (conn_->shm() && type == conn_->shm_completion() && presenter_) {
        presenter_->completed(frame_.as_ref());
      }
      return;
  }
}

// ---------------------------------------------------------------- EmbeddedWindow

std::unique_ptr<EmbeddedWindow> EmbeddedWindow::open(std::uint32_t parent, const WindowSettings& settings,
                                                     Exclusive<EditorState> state,
                                                     std::unique_ptr<core::RasterSource> faceplate, double host_scale,
                                                     std::string& error) {
  // Parent and faceplate are checked before the connection is touched, and a host scale that is
  // not positive (or is NaN) becomes 1.0. A failed open destroys the WindowImpl, whose destructor
  // cleans up whatever open had made.
  if (parent == 0) {
    error = "Window XID is zero";
    return nullptr;
  }
  if (!faceplate) {
    error = "the product has no faceplate";
    return nullptr;
  }
  const QuietPipe quiet;
  auto conn = x11::Connection::acquire(error);
  if (!conn) return nullptr;
  auto impl = std::make_unique<WindowImpl>(std::move(conn), parent, settings, std::move(state), std::move(faceplate),
                                           host_scale > 0.0 ? host_scale : 1.0);
  if (!impl->open(error)) return nullptr;
  return std::unique_ptr<EmbeddedWindow>(new EmbeddedWindow(std::move(impl)));
}

EmbeddedWindow::EmbeddedWindow(std::unique_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}
// Teardown writes to the server, so it runs under QuietPipe too.
EmbeddedWindow::~EmbeddedWindow() {
  const QuietPipe quiet;
  impl_.reset();
}
void EmbeddedWindow::show() {
  const QuietPipe quiet;
  impl_->show();
}
void EmbeddedWindow::hide() {
  const QuietPipe quiet;
  impl_->hide();
}
void EmbeddedWindow::tick() {
  const QuietPipe quiet;
  impl_->tick();
}
void EmbeddedWindow::pump() {
  const QuietPipe quiet;
  impl_->pump();
}
void EmbeddedWindow::set_zoom(float zoom) {
  const QuietPipe quiet;
  impl_->set_zoom(zoom);
}
void EmbeddedWindow::set_host_scale(double scale) {
  const QuietPipe quiet;
  impl_->set_host_scale(scale);
}
void EmbeddedWindow::set_badge(std::string text) {
  const QuietPipe quiet;
  impl_->set_badge(std::move(text));
}
// These getters only read cached state and send nothing, so they need no QuietPipe.
float EmbeddedWindow::zoom() const { return impl_->zoom(); }
std::pair<std::uint32_t, std::uint32_t> EmbeddedWindow::size() const { return impl_->size(); }
int EmbeddedWindow::fd() const { return impl_->fd(); }
bool EmbeddedWindow::dead() const { return impl_->dead(); }
std::uint32_t EmbeddedWindow::xid() const { return impl_->xid(); }
bool EmbeddedWindow::uses_shm() const { return impl_->uses_shm(); }
std::uint64_t EmbeddedWindow::presents() const { return impl_->presents(); }
bool EmbeddedWindow::presenting() const { return impl_->presenting(); }

}  // namespace lattica::host
