/*
 * Keeps a process-wide list of live processing links and carries a link's address from the
 * component to the controller inside an IMessage. Each link adds itself to the list when
 * constructed and removes itself when destroyed, both under one lock, so claim accepts an address
 * only while a link at that address is alive. send_handshake fills a message with the link's
 * address and the process id. receive_handshake reads them back and passes them to claim, which
 * checks both before it takes a reference.
 */
#include "handshake.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pluginterfaces/vst/ivsthostapplication.h"
#include "vst_util.hpp"

namespace lattica::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Function-local statics, created on first use, so any link constructor finds the lock and the
// list ready.
std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}
std::vector<ProcessingLink*>& registry() {
  static std::vector<ProcessingLink*> links;
  return links;
}

// Integer attributes only: all the handshake carries.
class Attributes final : public SingleInterface<IAttributeList> {
 public:
  tresult PLUGIN_API setInt(AttrID id, int64 value) override {
    if (!id) return kInvalidArgument;
    // Setting the same id again overwrites its value.
    ints_[id] = value;
    return kResultOk;
  }
  tresult PLUGIN_API getInt(AttrID id, int64& value) override {
    // A null id is treated as absent, so it reads back as kResultFalse.
    const auto it = id ? ints_.find(id) : ints_.end();
    if (it == ints_.end()) return kResultFalse;
    value = it->second;
    return kResultOk;
  }
  tresult PLUGIN_API setFloat(AttrID, double) override { return kNotImplemented; }
  tresult PLUGIN_API getFloat(AttrID, double&) override { return kResultFalse; }
  tresult PLUGIN_API setString(AttrID, const TChar*) override { return kNotImplemented; }
  tresult PLUGIN_API getString(AttrID, TChar*, uint32) override { return kResultFalse; }
  tresult PLUGIN_API setBinary(AttrID, const void*, uint32) override { return kNotImplemented; }
  tresult PLUGIN_API getBinary(AttrID, const void*&, uint32&) override { return kResultFalse; }

 private:
  std::map<std::string, int64> ints_;
};

class Message final : public SingleInterface<IMessage> {
 public:
  Message() : attributes_(new Attributes()) {}
  // Releases the attribute list this message created.
  ~Message() { attributes_->release(); }
  FIDString PLUGIN_API getMessageID() override { return id_.c_str(); }
  void PLUGIN_API setMessageID(FIDString id) override { id_ = id ? id : ""; }
  IAttributeList* PLUGIN_API getAttributes() override { return attributes_; }

 private:
  std::string id_;
  Attributes* attributes_;
};

IMessage* make_message(FUnknown* host) {
  if (host) {
    void* app = nullptr;
    // A message made by the host is preferred; if the host offers no IHostApplication or refuses
    // to create one, the message is built here instead.
    if (host->queryInterface(IHostApplication::iid, &app) == kResultOk && app) {
      auto* application = static_cast<IHostApplication*>(app);
      TUID cid, iid;
      std::memcpy(cid, IMessage::iid, sizeof(TUID));
      std::memcpy(iid, IMessage::iid, sizeof(TUID));
      void* made = nullptr;
      const tresult result = application->createInstance(cid, iid, &made);
      // The IHostApplication reference from queryInterface is given back whether or not creation
      // worked.
      application->release();
      if (result == kResultOk && made) return static_cast<IMessage*>(made);
    }
  }
  return new Message();
}

}  // namespace

ProcessingLink::ProcessingLink(HostedPlugin* plugin) : plugin_(plugin) {
  std::lock_guard<std::mutex> guard(registry_lock());
  registry().push_back(this);
}

ProcessingLink::~ProcessingLink() {
  std::lock_guard<std::mutex> guard(registry_lock());
  std::erase(registry(), this);
}

ProcessingLink* ProcessingLink::claim(std::int64_t address, std::int64_t process) {
  // The process id must match before any address is compared, so an address from another process
  // is never taken for a local link.
  if (process != std::int64_t(::getpid())) return nullptr;
  std::lock_guard<std::mutex> guard(registry_lock());
  for (ProcessingLink* link : registry()) {
    // The address is only compared with registered pointers and is used as a link only after it
    // matches one of them.
    if (reinterpret_cast<std::intptr_t>(link) == address) {
      link->add_ref();
      return link;
    }
  }
  return nullptr;
}

bool send_handshake(IConnectionPoint* peer, FUnknown* host, const ProcessingLink& link) {
  if (!peer) return false;
  IMessage* message = make_message(host);
  message->setMessageID(HANDSHAKE_MESSAGE);
  IAttributeList* attributes = message->getAttributes();
  // Stops at the first step that fails, and the message is released on every path below.
  const bool filled = attributes &&
                      attributes->setInt(HANDSHAKE_ADDRESS, int64(reinterpret_cast<std::intptr_t>(&link))) == kResultOk &&
                      attributes->setInt(HANDSHAKE_PROCESS, int64(::getpid())) == kResultOk;
  const bool sent = filled && peer->notify(message) == kResultOk;
  message->release();
  return sent;
}

ProcessingLink* receive_handshake(IMessage* message) {
  if (!message || !message->getMessageID() || std::strcmp(message->getMessageID(), HANDSHAKE_MESSAGE) != 0) {
    return nullptr;
  }
  IAttributeList* attributes = message->getAttributes();
  int64 address = 0, process = 0;
  if (!attributes || attributes->getInt(HANDSHAKE_ADDRESS, address) != kResultOk ||
      attributes->getInt(HANDSHAKE_PROCESS, process) != kResultOk) {
    return nullptr;
  }
  return ProcessingLink::claim(address, process);
}

}  // namespace lattica::vst3
