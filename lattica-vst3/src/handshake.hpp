#pragma once
// How the component and the controller of one plug-in find each other. Hosts
// connect the two only through IConnectionPoint, often through proxy objects
// that forward nothing else, so the component sends its controller one
// message: the address of its processing link and the id of the process that
// made it. A controller in the same process that finds the address among the
// live links opens its editor over the plug-in that plays the audio; any other
// (another process, a stale or forged address) keeps to its own plug-in.
#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "hosted_plugin.hpp"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lattica::vst3 {

// The message's id and attributes.
inline constexpr const char* HANDSHAKE_MESSAGE = "lattica.processing-link";
inline constexpr const char* HANDSHAKE_ADDRESS = "address";
inline constexpr const char* HANDSHAKE_PROCESS = "process";

// The processing plug-in of one component, counted: the component and every
// controller that took it hold a reference. [main-thread]
class ProcessingLink {
 public:
  explicit ProcessingLink(HostedPlugin* plugin);
  ~ProcessingLink();
  ProcessingLink(const ProcessingLink&) = delete;
  ProcessingLink& operator=(const ProcessingLink&) = delete;

  void add_ref() { ++refs_; }
  void release() {
    if (--refs_ == 0) delete this;
  }
  // The component's plug-in; null once the component terminated.
  HostedPlugin* plugin() const { return plugin_; }
  void plugin_gone() { plugin_ = nullptr; }

  // Raised while a controller reports the editor's edits to the host itself:
  // the component then keeps them out of its output queues. [any-thread]
  bool controller_reports() const { return controller_reports_.load(std::memory_order_relaxed); }
  void set_controller_reports(bool on) { controller_reports_.store(on, std::memory_order_relaxed); }

  // The live link at `address` made by this process, with a reference taken
  // for the caller; null for anything else. [any-thread]
  static ProcessingLink* claim(std::int64_t address, std::int64_t process);

 private:
  std::atomic<std::uint32_t> refs_{1};
  HostedPlugin* plugin_;
  std::atomic<bool> controller_reports_{false};
};

// Sends the handshake for `link` to `peer`: a message made by the host's
// IHostApplication when `host` offers one, else one of our own. [main-thread]
bool send_handshake(Steinberg::Vst::IConnectionPoint* peer, Steinberg::FUnknown* host, const ProcessingLink& link);

// The link a handshake message names, with a reference taken; null for any
// other message or a link this process does not know. [main-thread]
ProcessingLink* receive_handshake(Steinberg::Vst::IMessage* message);

}  // namespace lattica::vst3
