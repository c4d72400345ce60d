#pragma once
// A test with one Ombrel instance in our CLAP test host: the module opened,
// the plug-in created and initialised before each test, all of it released
// after (the plug-in before the module that holds its code).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testhost/test_host.hpp"

class OmbrelInstanceTest : public ::testing::Test {
 protected:
  static constexpr const char* PLUGIN_ID = "labs.tarnwick.ombrel";

  void SetUp() override {
    std::string error;
    module = testhost::Module::open(OMBREL_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
    plugin = testhost::Plugin::create(*module, host, PLUGIN_ID);
    ASSERT_TRUE(plugin && plugin->init());
  }

  testhost::Host host;
  std::unique_ptr<testhost::Module> module;
  std::unique_ptr<testhost::Plugin> plugin;
};
