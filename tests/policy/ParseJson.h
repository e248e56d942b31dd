#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/JsonValue.h"

namespace zel::test {

// The value of a JSON text a test writes out; a text that does not parse fails the test.
inline JsonValue ParseJson(const std::string& text) {
  JsonValue value;
  EXPECT_TRUE(value.Parse(text)) << text;
  return value;
}

}  // namespace zel::test
