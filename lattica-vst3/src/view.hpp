#pragma once
// The plug-in's editor in a VST3 host: an IPlugView over the hosted CLAP
// plug-in's "clap.gui", embedded in the host's X11 window. The editor's timers
// and its X connection are served by the host's run loop (Linux::IRunLoop,
// found through the IPlugFrame the host sets, else the host's context, else
// the GLib main loop the host's toolkit runs); a restored zoom asks the frame
// to resize the view. The plug-in has one editor: of several views attached
// at once the newest shows it, and removing that one hands it back to the
// newest that remains. After every call into the editor its edits are handed
// to the controller, which reports them to the host.
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "controller.hpp"
#include "hosted_plugin.hpp"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

struct clap_plugin_gui;

namespace lattica::vst3 {

class PlugView final : public Steinberg::IPlugView,
                       public Steinberg::IPlugViewContentScaleSupport,
                       public EditorServices {
 public:
  // `owner` is kept alive (one reference) for as long as the view lives;
  // `edits` (the owner) hears of the editor's edits; `host_context` is asked
  // for a run loop when the frame has none.
  PlugView(HostedPlugin& plugin, Steinberg::FUnknown* owner, EditDelivery* edits,
           Steinberg::FUnknown* host_context = nullptr);
  virtual ~PlugView();

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // Every call below runs on the host's main thread.
  Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
  // Closes the editor and leaves nothing registered with the host's run loop.
  Steinberg::tresult PLUGIN_API removed() override;
  Steinberg::tresult PLUGIN_API onWheel(float distance) override;
  Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 code, Steinberg::int16 mods) override;
  Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 code, Steinberg::int16 mods) override;
  Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
  // Some hosts size the view before attaching it: the size is kept for then.
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* size) override;
  Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
  Steinberg::tresult PLUGIN_API canResize() override;
  // Snaps the rectangle to the size of the nearest zoom step.
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
  Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

  // EditorServices
  bool register_timer(std::uint32_t period_ms, clap_id* id) override;
  bool unregister_timer(clap_id id) override;
  bool register_fd(int fd) override;
  bool unregister_fd(int fd) override;
  bool request_resize(std::uint32_t width, std::uint32_t height) override;
  void plugin_closing() override;
  void editor_taken() override;
  bool take_editor_back() override;

  // Called by the run loop's handlers after each call into the plug-in.
  void after_plugin_call();

 private:
  class Timer;
  class Watch;
  Steinberg::Linux::IRunLoop* run_loop();
  void drop_handlers();
  // Opens the plug-in's editor in `parent_`, closing it wherever else it is.
  bool open_editor();
  // Serves the timers registered while no run loop could be found.
  void serve_waiting_timers();

  std::atomic<Steinberg::uint32> refs_{1};
  HostedPlugin* plugin_;  // null once the plug-in is gone
  Steinberg::FUnknown* owner_;
  EditDelivery* edits_;
  Steinberg::FUnknown* host_context_;
  void* parent_ = nullptr;
  // Whether the editor shows in this view now (else another view has it).
  bool showing_ = false;
  // Timers the plug-in asked for while no run loop was found: kept, and
  // served as soon as one is (a frame set later).
  std::vector<std::pair<clap_id, std::uint32_t>> waiting_timers_;
  const clap_plugin_gui* gui_ = nullptr;
  Steinberg::IPlugFrame* frame_ = nullptr;
  Steinberg::Linux::IRunLoop* run_loop_ = nullptr;
  bool attached_ = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_size_;
  std::vector<Timer*> timers_;
  std::vector<Watch*> watches_;
  clap_id next_timer_ = 1;
};

}  // namespace lattica::vst3
