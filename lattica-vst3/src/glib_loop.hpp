#pragma once
// A run loop for hosts that offer none: the GLib main loop the host's own
// toolkit already runs on its main thread (GTK and Qt hosts do), reached
// through the GLib of the host's process. Nothing is started of our own: with
// no such loop there is none, and the editor is not pumped.
#include "pluginterfaces/gui/iplugview.h"

namespace Steinberg::Linux {
class IRunLoop;
}

namespace lattica::vst3 {

// The calling thread's GLib main loop as an IRunLoop (one reference for the
// caller), or null when the process has no GLib or this thread does not own
// its default main context at this moment. [main-thread]
Steinberg::Linux::IRunLoop* glib_run_loop();

}  // namespace lattica::vst3
