#pragma once

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/DualString.h"
#include "foundation/Types.h"

namespace zel {

enum class JsonKind : u32 {
  Null = 0,
  Object = 1,
  String = 2,
  Number = 3,
  Bool = 4,
  Array = 5,
};

class JsonNode;

// An owning handle to one JSON tree node; a null pointer is the JSON null. Copies are deep,
// moves take the node. Reads never create anything: a missing member or index reads as the
// shared JsonValue::Null. No lock: the owner of a value guards it.
class JsonValue {
 public:
  // The one shared null value that failed reads return; never written.
  static const JsonValue Null;

  // Deeper nesting than this is refused by Parse, so that the recursive copy, comparison,
  // writing and destruction of a parsed value stay far from the stack's end.
  static constexpr int kMaxParseDepth = 512;

  constexpr JsonValue() noexcept = default;
  JsonValue(double number);                 // NOLINT: implicit by design
  // Every integer type becomes a number (a double), so that u32, long and DWORD need no cast.
  template <typename T, typename std::enable_if<std::is_integral<T>::value &&
                                                    !std::is_same<T, bool>::value,
                                                int>::type = 0>
  JsonValue(T number) : JsonValue(static_cast<double>(number)) {}  // NOLINT
  JsonValue(bool flag);                     // NOLINT
  JsonValue(const char* utf8);              // NOLINT: null gives ""
  JsonValue(const std::string& utf8);       // NOLINT
  JsonValue(std::string&& utf8);            // NOLINT
  JsonValue(const wchar_t* text);           // NOLINT: null gives ""
  JsonValue(const std::wstring& text);      // NOLINT
  JsonValue(const DualString& text);        // NOLINT: null gives ""
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  ~JsonValue();

  JsonValue& operator=(const JsonValue& other);
  // Safe when other lives inside this value (v = std::move(v["a"])) and for self-move.
  JsonValue& operator=(JsonValue&& other) noexcept;

  void SetString(const std::string& utf8);
  void SetEmptyObject();
  void Reset();

  // Reading; never creates.
  bool IsNull() const { return node_ == nullptr; }
  bool AsBool() const;
  bool operator!() const { return !AsBool(); }
  double AsDouble() const;
  // Truncated toward zero; out-of-range numbers saturate, NaN gives 0.
  i64 AsInt64() const;
  i32 AsInt() const;
  DualString GetString() const;
  std::string AsString() const;
  void AsDualString(DualString& out) const;
  int Size() const;
  bool IsArray() const;
  bool HasMember(const std::string& name) const;
  const JsonValue& GetMember(const std::string& name) const;
  const JsonValue& GetMember(const DualString& name) const;
  const JsonValue& GetMember(const char* name) const;
  const JsonValue& At(int index) const;
  JsonValue GetKeys() const;
  JsonValue Find(const JsonValue& value) const;
  // 0 when equal; the sign orders values.
  int Compare(const JsonValue& other) const;
  bool operator==(const JsonValue& other) const { return Compare(other) == 0; }
  bool operator!=(const JsonValue& other) const { return Compare(other) != 0; }
  const JsonValue& GetPath(const std::string& path) const;

  // Writing; creates what is missing.
  JsonValue& operator[](const std::string& name);
  JsonValue& operator[](const DualString& name);
  JsonValue& operator[](const char* name);
  JsonValue& operator[](const wchar_t* name);
  // An index outside the elements appends exactly one null element and returns it.
  JsonValue& operator[](int index);
  JsonValue& GetOrCreatePath(const std::string& path);
  int Insert(const JsonValue& value, int index, bool unique);
  bool RemoveMember(const std::string& name);
  int RemoveFirst();
  // Leaves other unchanged, also when it lives inside this value.
  bool Merge(const JsonValue& other, bool overwrite);

  // Text form: 4-space indentation, UTF-8 (invalid sequences become U+FFFD).
  DualString ToText() const;
  // Strict JSON. Empty text: false and a null value. Any other failure: false and a node of
  // kind null (not IsNull).
  bool Parse(const DualString& text);

 private:
  friend struct JsonValueAccess;
  JsonNode& EnsureNode();
  void TakeNode(JsonNode* node) noexcept;

  JsonNode* node_ = nullptr;  // owned
};

// The GetString of each At(i) for i below Size (an object therefore yields null strings).
std::vector<DualString> JsonArrayToStrings(const JsonValue& value);
// The member names.
std::set<DualString> GetJsonKeySet(const JsonValue& value);

}  // namespace zel
