#include "identity.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(Identity, StartupFailureNamesTheProductAndTheError) {
  EXPECT_EQ(identity::startupFailureText("cannot open display"),
            "启动失败：Zorvane: cannot open display");
}

}  // namespace
}  // namespace zorvane
