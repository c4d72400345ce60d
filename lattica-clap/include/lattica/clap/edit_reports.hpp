#pragma once
// A private extension of this module's plug-ins, for the module's own VST3
// face: the editor's edits reported on the main thread as they are made, so a
// host that learns of edits only from its own calls (beginEdit, performEdit,
// endEdit) hears every one of them in order. CLAP hosts never ask for it.
#include <clap/id.h>
#include <clap/plugin.h>

#include <cstdint>

extern "C" {

static const char LATTICA_EXT_EDIT_REPORTS[] = "lattica.edit-reports";

enum lattica_edit_kind : uint32_t {
  LATTICA_EDIT_VALUE = 0,          // a new plain value
  LATTICA_EDIT_BEGIN = 1,          // a gesture opens
  LATTICA_EDIT_END = 2,            // a gesture closes
  LATTICA_EDIT_STATE_CHANGED = 3,  // something saved with the state changed (page, preset); no parameter
};

typedef struct lattica_edit_report {
  uint32_t kind;  // lattica_edit_kind
  clap_id param_id;
  double value;  // LATTICA_EDIT_VALUE only
} lattica_edit_report_t;

typedef void (*lattica_edit_receiver)(void* context, const lattica_edit_report_t* report);

typedef struct lattica_plugin_edit_reports {
  // [main-thread] Installs the receiver of every edit the editor makes (origin
  // editor, undo or preset: never the host's own changes), replacing an earlier
  // one; a null receiver stops the reports. The receiver runs inside the
  // editor's own call: it must not call the plug-in back.
  void (*set_receiver)(const clap_plugin_t* plugin, void* context, lattica_edit_receiver receiver);
} lattica_plugin_edit_reports_t;

}  // extern "C"
