// The clipboard read from a private X server whose CLIPBOARD is owned by a
// second client, answered from its own thread as another program would.
#include "lattica/host/clipboard.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "test_support/xvfb.hpp"

namespace lattica::host {
namespace {

// Interns an atom and returns its id; the reply is used without a null check, so a failed request
// would crash the test.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r->atom;
  free(r);
  return a;
}

// Owns CLIPBOARD and answers UTF8_STRING requests with `text` (or refuses
// every request, or never answers).
class Owner {
 public:
  // Answer writes the text only for UTF8_STRING requests, Refuse replies with property None, and
  // Silent reads requests but never replies.
  enum class Mode { Answer, Refuse, Silent };
  Owner(std::string text, Mode mode) : text_(std::move(text)), mode_(mode) {
    // A separate client connection, so the clipboard under test sees a foreign owner.
    c_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    // A 1x1 input-only window that is never mapped and exists only to own the selection.
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom(c_, "CLIPBOARD");
    utf8_ = atom(c_, "UTF8_STRING");
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    // The round trip makes sure the server has processed the ownership change before the
    // constructor returns, so the first read already sees this owner.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    thread_ = std::thread([this] { serve(); });
  }
  ~Owner() {
    // serve() checks stop_ between polls and sleeps 1 ms when idle, so the join returns promptly.
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }

 private:
  void serve() {
    while (!stop_) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST && mode_ != Mode::Silent) {
        const auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.requestor = r->requestor;
        n.selection = r->selection;
        n.target = r->target;
        n.time = r->time;
        // The default of None is a refusal; even in Answer mode, any target other than UTF8_STRING
        // is refused.
        n.property = XCB_ATOM_NONE;
        if (mode_ == Mode::Answer && r->target == utf8_) {
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, r->property, utf8_, 8,
                              uint32_t(text_.size()), text_.data());
          n.property = r->property;
        }
        xcb_send_event(c_, 0, r->requestor, 0, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
      }
      free(e);
    }
  }

  std::string text_;
  Mode mode_;
  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_atom_t clipboard_, utf8_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(X11Clipboard, PastesUtf8TextAndNothingWithoutAnAnswer) {
  test_support::Xvfb server("640x480x24");
  ASSERT_TRUE(server.running());
  std::string error;
  auto clipboard = X11Clipboard::open(error);
  ASSERT_TRUE(clipboard) << error;
  // No owner exists yet, so this read must come back empty.
  EXPECT_EQ(clipboard->text(), std::nullopt) << "nobody owns the clipboard";
  {
    Owner owner("Grüße 42", Owner::Mode::Answer);
    // The owner answers from its own thread; allow a few tries on a loaded machine.
    std::optional<std::string> text;
    // Each attempt is a full request, and the loop ends at the first non-empty answer.
    for (int i = 0; i < 20 && !text; ++i) text = clipboard->text();
    EXPECT_EQ(text, "Grüße 42");
  }
  {
    // Each block's Owner takes CLIPBOARD anew and releases it when its connection closes at the
    // end of the block.
    Owner owner("", Owner::Mode::Refuse);
    EXPECT_EQ(clipboard->text(), std::nullopt);
  }
  {
    Owner owner("late", Owner::Mode::Silent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard->text(), std::nullopt);
    // With an owner that never answers, text() must give up by its own deadline, well under half a
    // second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
}

}  // namespace
}  // namespace lattica::host
