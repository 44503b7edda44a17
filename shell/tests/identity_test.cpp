/*
 * Checks the startup failure text and that the version compiled into the program agrees with the
 * npm files. The version string is compared first with its own numeric parts, then with
 * package.json and the lock file.
 */
#include "identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace zorvane {
namespace {

TEST(Identity, StartupFailureNamesTheProductAndTheError) {
  EXPECT_EQ(identity::startupFailureText("cannot open display"),
            "启动失败：Zorvane: cannot open display");
}

// Unreadable or malformed JSON gives a discarded value here instead of an exception.
nlohmann::json readJson(const char* path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// The build's project() is where a release moves the version; the npm files
// must move with it.
TEST(Identity, ThePackageFilesCarryTheBuildsVersion) {
  const std::string version(identity::kVersion);
  // Parts 1, 2 and 3 must give exactly "1.2.3", with no prefix or suffix.
  EXPECT_EQ(version, std::to_string(identity::kVersionMajor) + "." +
                         std::to_string(identity::kVersionMinor) + "." +
                         std::to_string(identity::kVersionPatch));
  const nlohmann::json package = readJson(ZORVANE_PACKAGE_JSON);
  const nlohmann::json lock = readJson(ZORVANE_PACKAGE_LOCK);
  EXPECT_EQ(package.value("version", ""), version) << "package.json";
  EXPECT_EQ(lock.value("version", ""), version) << "package-lock.json";
  EXPECT_EQ(lock["packages"][""].value("version", ""), version) << "package-lock.json root package";
}

}  // namespace
}  // namespace zorvane
