/*
 * Grows one scratch folder step by step, from missing to empty to holding other names, and checks
 * that hasRenderNode answers true once a renderD entry appears and not before.
 */
#include "render_node.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace zorvane {
namespace {

using testing::TempDir;

TEST(RenderNode, OnlyARenderNodeCounts) {
  TempDir dir;
  const std::string dri = dir / "dri";
  EXPECT_FALSE(hasRenderNode(dri)) << "no such folder";
  ::mkdir(dri.c_str(), 0755);
  EXPECT_FALSE(hasRenderNode(dri)) << "an empty folder";
  // Empty regular files stand in for devices, so no real graphics hardware is needed.
  std::ofstream(dri + "/card0") << "";
  std::ofstream(dri + "/by-path") << "";
  EXPECT_FALSE(hasRenderNode(dri)) << "a display-only device";
  std::ofstream(dri + "/renderD128") << "";
  EXPECT_TRUE(hasRenderNode(dri));
}

}  // namespace
}  // namespace zorvane
