#pragma once
// One CLAP plug-in of the module, hosted in-process: the host record it sees,
// the extensions the adapter uses and the plain-value table the VST3 side needs.
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/host.h>
#include <clap/plugin.h>

#include "lattica/clap/clap_next.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lattica/clap/edit_reports.hpp"

namespace lattica::vst3 {

// What the plug-in's editor asks of its host while a VST3 view is attached:
// timers and descriptor watches (served by the host's run loop) and resizes
// (served by the host's frame). All calls come on the main thread.
class EditorServices {
 public:
  virtual ~EditorServices() = default;
  virtual bool register_timer(std::uint32_t period_ms, clap_id* id) = 0;
  virtual bool unregister_timer(clap_id id) = 0;
  virtual bool register_fd(int fd) = 0;
  virtual bool unregister_fd(int fd) = 0;
  virtual bool request_resize(std::uint32_t width, std::uint32_t height) = 0;
  // The plug-in is about to be destroyed (its owner was terminated first):
  // forget it and everything registered for it.
  virtual void plugin_closing() = 0;
  // Another view takes the plug-in's one editor: drop what was registered for
  // it here; the view stays attached and takes the editor back when the other
  // one is removed.
  virtual void editor_taken() = 0;
  // Opens the editor again in this view's parent; false when it cannot.
  virtual bool take_editor_back() = 0;
};

// One parameter as the VST3 side sees it: the CLAP id, range and default, and
// how a normalised value maps onto the plain range.
struct ParamEntry {
  clap_id id = CLAP_INVALID_ID;
  std::string name;
  double min = 0.0;
  double max = 1.0;
  double default_value = 0.0;
  // 0 for a continuous parameter; else the number of steps (max - min).
  std::int32_t steps = 0;
  bool automatable = true;
  bool hidden = false;

  // Continuous parameters run linearly through the plain range; stepped ones
  // take step k for normalised values in [k / (steps + 1), (k + 1) / (steps + 1)),
  // the last step for 1. [any-thread]
  double to_plain(double normalised) const;
  // The inverse: plain / steps for stepped parameters. [any-thread]
  double to_normalised(double plain) const;
};

// One `init` of the CLAP entry, undone by `deinit` when dropped: every VST3
// object keeps the entry initialised for as long as it lives.
class EntryUse {
 public:
  explicit EntryUse(const clap_plugin_entry* entry)
      : entry_(entry && entry->init && entry->init("") ? entry : nullptr) {}
  ~EntryUse() {
    if (entry_) entry_->deinit();
  }
  EntryUse(const EntryUse&) = delete;
  EntryUse& operator=(const EntryUse&) = delete;
  bool ok() const { return entry_ != nullptr; }

 private:
  const clap_plugin_entry* entry_;
};

// The module's one plug-in with the host record the adapter gives it.
class HostedPlugin {
 public:
  // Creates and initialises the entry's first plug-in; null when the entry
  // offers none or the plug-in refuses `init`. [main-thread]
  static std::unique_ptr<HostedPlugin> create(const clap_plugin_entry* entry);
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  const clap_plugin* plugin() const { return plugin_; }
  const clap_plugin_descriptor* descriptor() const { return plugin_->desc; }
  const clap_plugin_params* params() const { return params_; }
  const clap_plugin_audio_ports* audio_ports() const { return audio_ports_; }
  const clap_plugin_latency* latency() const { return latency_; }
  // "clap.tail", or null when the plug-in has none.
  const clap_plugin_tail* tail() const { return tail_; }
  // The parameters in the plug-in's order, read once after `init`.
  std::span<const ParamEntry> table() const { return table_; }
  // Position of a CLAP id in `table()`, or nothing. [any-thread]
  std::optional<std::size_t> find(clap_id id) const;

  // The plug-in's saved state through "clap.state"; nothing on failure. [main-thread]
  std::optional<std::vector<std::uint8_t>> save() const;
  // Hands a saved state to "clap.state"; false when the plug-in refuses it,
  // in which case it has changed nothing. [main-thread]
  bool load(std::span<const std::uint8_t> bytes) const;
  // The plug-in's current plain value of a parameter. [main-thread]
  std::optional<double> value(clap_id id) const;
  // Hands host values to an inactive plug-in (a parameter flush on the main
  // thread): its editor follows them. Also passes on whatever its editor has
  // waiting. Nothing happens while the plug-in is active. [main-thread]
  void set_values(std::span<const std::pair<clap_id, double>> values);

  // The edits the plug-in's editor made since the last take, in order.
  // [main-thread]
  std::vector<lattica_edit_report> take_reports() { return std::exchange(reports_, {}); }
  bool has_reports() const { return !reports_.empty(); }
  // Whether the plug-in asked for a parameter flush and is inactive: its
  // editor's traffic is then passed on by `set_values({})`. [main-thread]
  bool flush_wanted() const { return flush_wanted_ && !active; }

  // Set by the component while the plug-in is active. [main-thread]
  bool active = false;

  // Called (main thread) when the plug-in asks its host to re-read values.
  std::function<void()> on_rescan;
  // Set while a view shows the plug-in's editor; null otherwise. [main-thread]
  EditorServices* editor_services = nullptr;
  // Every view made over this plug-in, told when the plug-in goes. [main-thread]
  void add_view(EditorServices* view) { views_.push_back(view); }
  void remove_view(EditorServices* view) {
    std::erase(views_, view);
    std::erase(attached_, view);
  }
  // Views attached to a parent window, oldest first; the editor shows in the
  // newest. [main-thread]
  std::vector<EditorServices*>& attached_views() { return attached_; }

 private:
  HostedPlugin();
  static const void* get_extension(const clap_host* host, const char* id);
  static HostedPlugin* from(const clap_host* host);

  clap_host host_{};
  const clap_plugin* plugin_ = nullptr;
  const clap_plugin_params* params_ = nullptr;
  const clap_plugin_state* state_ = nullptr;
  const clap_plugin_audio_ports* audio_ports_ = nullptr;
  const clap_plugin_latency* latency_ = nullptr;
  const clap_plugin_tail* tail_ = nullptr;
  std::vector<ParamEntry> table_;
  std::vector<EditorServices*> views_;
  std::vector<EditorServices*> attached_;
  std::vector<lattica_edit_report> reports_;
  bool flush_wanted_ = false;
};

}  // namespace lattica::vst3
