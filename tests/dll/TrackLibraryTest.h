#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"

namespace zel::test {

// The loaded library in a profile of the test's own, with what the tests of API-usage tracking
// read back: the "TrackAPI" uploads it wrote as event files.
class TrackLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(profile.active() && core.ok()); }

  // A new session of the test product; "" when "Initialize" failed.
  std::string OpenHostSession() {
    const nlohmann::json reply = core.Send("Initialize", TestProduct());
    EXPECT_EQ(0, CoreLibrary::Code(reply));
    return reply.value("session_id", std::string());
  }
  int Code(const char* name, const nlohmann::json& input) {
    return CoreLibrary::Code(core.Send(name, input));
  }
  // The events of a command, of one product line ("" for any).
  std::vector<nlohmann::json> Written(const std::string& command, const std::string& line = "") {
    std::vector<nlohmann::json> found;
    for (const EventFile& file : EventFilesOf(profile, command)) {
      if (line.empty() || file.event.value("product_line_name", std::string()) == line) {
        found.push_back(file.event);
      }
    }
    return found;
  }
  // The "TrackAPI" uploads of one kind ("microevent", "module").
  std::vector<nlohmann::json> Uploads(const std::string& component) {
    std::vector<nlohmann::json> found;
    for (nlohmann::json& upload : Written("TrackAPI")) {
      if (upload.value("_component_id", std::string()) == component) found.push_back(upload);
    }
    return found;
  }

  ProfileScope profile;
  CoreLibrary core;
};

}  // namespace zel::test
