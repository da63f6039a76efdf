// One application for a whole test program, so that elements made before a stage have the
// property defaults and the scheduler. At namespace scope of one test file:
//   const auto *const kApp = ::testing::AddGlobalTestEnvironment(new quindle_harness::AppEnvironment);
#ifndef QUINDLE_HARNESS_APP_ENVIRONMENT_H
#define QUINDLE_HARNESS_APP_ENVIRONMENT_H

#include <gtest/gtest.h>

#include "quindle/Application.h"
#include "quindle_harness/XServer.h"

namespace quindle_harness {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SharedXServer();
    app_ = PubQuindle::CreateApplication();
  }
  void TearDown() override {
    if (app_) app_->Destroy();
    app_ = nullptr;
  }

 private:
  PubQuindle::Application *app_ = nullptr;
};

}  // namespace quindle_harness

#endif
