#pragma once
// The editor end of the bridge with a listener beside it: every event the
// editor sends goes to the engine unchanged and, when a receiver is installed
// (the module's VST3 face), is reported to it on the main thread as well.
#include <memory>
#include <span>

#include "lattica/bridge/native.hpp"
#include "lattica/clap/edit_reports.hpp"
#include "lattica/model/param.hpp"

namespace lattica {

class ReportingLink final : public EngineLink {
 public:
  ReportingLink(std::unique_ptr<EngineLink> inner, std::span<const ParamSpec> table)
      : inner_(std::move(inner)), table_(table) {}

  // [main-thread] Passes the event on, then reports it.
  void send(const EngineEvent& event) override;
  void poll_host(HostValueSink& sink) override { inner_->poll_host(sink); }
  // A load is the host's (a state restored): never reported.
  void load(std::span<const float> values) override { inner_->load(values); }
  TelemetryReader& telemetry() override { return inner_->telemetry(); }

  // [main-thread] A null receiver stops the reports.
  void set_receiver(void* context, lattica_edit_receiver receiver) {
    context_ = context;
    receiver_ = receiver;
  }

 private:
  std::unique_ptr<EngineLink> inner_;
  std::span<const ParamSpec> table_;
  void* context_ = nullptr;
  lattica_edit_receiver receiver_ = nullptr;
};

extern const lattica_plugin_edit_reports EDIT_REPORTS_EXTENSION;

}  // namespace lattica
