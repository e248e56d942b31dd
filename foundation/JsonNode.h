#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/JsonValue.h"

namespace zel {

// One JSON tree node holding every representation at once. What it is follows from its
// contents before its kind: members make an object, else elements an array, else non-empty
// text a string; only a node with none of these is read by its kind.
class JsonNode {
 public:
  JsonNode() = default;
  explicit JsonNode(double value) : kind(JsonKind::Number), number(value) {}
  explicit JsonNode(const char* utf8) : kind(JsonKind::String), text(utf8 ? utf8 : "") {}
  explicit JsonNode(std::string utf8) : kind(JsonKind::String), text(std::move(utf8)) {}
  explicit JsonNode(bool value) : kind(JsonKind::Bool), number(value ? 1.0 : 0.0) {}
  // Deep: every child value is copied.
  JsonNode(const JsonNode& other) = default;
  JsonNode& operator=(const JsonNode& other) = default;

  bool HasMembers() const { return !members.empty(); }
  bool HasElements() const { return !elements.empty(); }
  // A string by the contents rule above.
  bool IsString() const {
    return members.empty() && elements.empty() && (!text.empty() || kind == JsonKind::String);
  }

  JsonKind kind = JsonKind::Null;
  double number = 0.0;  // a bool stores 0.0 or 1.0
  std::string text;     // UTF-8
  std::vector<JsonValue> elements;
  std::map<std::string, JsonValue> members;  // byte order of the names
};

}  // namespace zel
