#include "foundation/JsonValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/TextConversion.h"
#include "foundation/TextUtils.h"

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

const JsonValue JsonValue::Null;

// Lets the tree builder, the comparison and the writer below reach nodes without widening
// the public interface.
struct JsonValueAccess {
  static JsonNode*& Node(JsonValue& value) { return value.node_; }
  static const JsonNode* Node(const JsonValue& value) { return value.node_; }
};

namespace {

using Json = nlohmann::json;

constexpr double kTwoTo63 = 9223372036854775808.0;

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

int SignedDifference(size_t a, size_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numbers order by value; NaN, which equals nothing by value, is put after every number and
// equal to itself so that a copy still compares equal.
int CompareNumbers(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == b) return 0;
  bool aNan = std::isnan(a);
  bool bNan = std::isnan(b);
  if (aNan && bNan) return 0;
  return aNan ? 1 : -1;
}

int CompareNodes(const JsonNode& a, const JsonNode& b);

int CompareValues(const JsonValue& a, const JsonValue& b) {
  if (&a == &b) return 0;
  const JsonNode* na = JsonValueAccess::Node(a);
  const JsonNode* nb = JsonValueAccess::Node(b);
  if (!na && !nb) return 0;
  if (!na) return -1;
  if (!nb) return 1;
  return CompareNodes(*na, *nb);
}

int CompareNodes(const JsonNode& a, const JsonNode& b) {
  if (&a == &b) return 0;
  if (a.HasMembers() || b.HasMembers()) {
    if (a.members.size() != b.members.size()) {
      return SignedDifference(a.members.size(), b.members.size());
    }
    auto ia = a.members.begin();
    auto ib = b.members.begin();
    for (; ia != a.members.end(); ++ia, ++ib) {
      int byName = ia->first.compare(ib->first);
      if (byName != 0) return Sign(byName);
    }
    ia = a.members.begin();
    ib = b.members.begin();
    for (; ia != a.members.end(); ++ia, ++ib) {
      int byValue = CompareValues(ia->second, ib->second);
      if (byValue != 0) return byValue;
    }
    return 0;
  }
  if (!a.HasElements() && !b.HasElements()) {
    bool bothStrings = a.kind == JsonKind::String && b.kind == JsonKind::String;
    if (bothStrings || (!a.text.empty() && !b.text.empty())) {
      if (a.text.size() != b.text.size()) return SignedDifference(a.text.size(), b.text.size());
      return Sign(a.text.compare(b.text));
    }
    if (a.kind != b.kind) {
      return static_cast<int>(a.kind) < static_cast<int>(b.kind) ? -1 : 1;
    }
    return CompareNumbers(a.number, b.number);
  }
  if (a.elements.size() != b.elements.size()) {
    return SignedDifference(a.elements.size(), b.elements.size());
  }
  for (size_t i = 0; i < a.elements.size(); ++i) {
    int byElement = CompareValues(a.elements[i], b.elements[i]);
    if (byElement != 0) return byElement;
  }
  return 0;
}

bool NodeAsBool(const JsonNode& node) {
  if (node.kind == JsonKind::Bool) return node.number != 0;
  if (node.HasMembers() || node.HasElements() || !node.text.empty()) return true;
  return node.number != 0;
}

// Writes the text form straight from the tree, byte for byte as nlohmann-json's dump writes
// it with indentation 4, UTF-8 unescaped and invalid UTF-8 replaced (the form every stored
// file and peer has seen), without building an nlohmann value first. The text grows inside
// one string written through a cursor; Finish cuts it to what was written.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) { Grow(0); }

  void Finish() { out_.resize(static_cast<size_t>(cursor_ - out_.data())); }

  void Value(const JsonValue& value, size_t indent) {
    const JsonNode* node = JsonValueAccess::Node(value);
    if (node) {
      Node(*node, indent);
    } else {
      Put("null", 4);
    }
  }

  void Node(const JsonNode& node, size_t indent) {
    if (node.HasMembers()) {
      Lines(node.members, '{', '}', indent, [this](const auto& member, size_t inner) {
        String(member.first);
        Put(": ", 2);
        Value(member.second, inner);
      });
      return;
    }
    if (node.HasElements()) {
      Lines(node.elements, '[', ']', indent,
            [this](const JsonValue& element, size_t inner) { Value(element, inner); });
      return;
    }
    if (!node.text.empty()) return String(node.text);
    switch (node.kind) {
      case JsonKind::Null:
        return Put("null", 4);
      case JsonKind::Object:
        return Put("{}", 2);
      case JsonKind::String:
        return Put("\"\"", 2);
      case JsonKind::Bool:
        return NodeAsBool(node) ? Put("true", 4) : Put("false", 5);
      case JsonKind::Array:
        return Put("[]", 2);
      case JsonKind::Number:
        break;
    }
    Number(node.number);
  }

 private:
  // The opening bracket, one item a line one step further in, the closing bracket on a line
  // of its own.
  template <typename Items, typename WriteItem>
  void Lines(const Items& items, char open, char close, size_t indent, WriteItem writeItem) {
    const char head[2] = {open, '\n'};
    Put(head, 2);
    const size_t inner = indent + kIndentStep;
    bool first = true;
    for (const auto& item : items) {
      if (!first) Put(",\n", 2);
      first = false;
      Blanks(inner);
      writeItem(item, inner);
    }
    Put("\n", 1);
    Blanks(indent);
    Put(&close, 1);
  }

  // A double equal to its truncation inside the i64 range is written as that integer, other
  // finite doubles in the shortest form that reads back the same, non-finite ones as null.
  void Number(double d) {
    if (!std::isfinite(d)) {
      Put("null", 4);
      return;
    }
    Reserve(64);
    if (d >= -kTwoTo63 && d < kTwoTo63 && static_cast<double>(static_cast<i64>(d)) == d) {
      cursor_ = WriteInteger(cursor_, static_cast<i64>(d));
    } else {
      cursor_ = nlohmann::detail::to_chars(cursor_, cursor_ + 64, d);
    }
  }

  static char* WriteInteger(char* out, i64 value) {
    // Unsigned magnitude: the minimum has no positive counterpart.
    u64 magnitude = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
    char digits[20];
    char* at = digits + sizeof digits;
    do {
      *--at = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *out++ = '-';
    size_t count = static_cast<size_t>(digits + sizeof digits - at);
    std::memcpy(out, at, count);
    return out + count;
  }

  // Quoted and escaped: the two-character escapes for \b \t \n \f \r " and backslash, \u00xx
  // for the other control characters, everything else as it stands; each ill-formed UTF-8
  // stretch (a byte that cannot start a sequence, or a sequence cut short) becomes one U+FFFD.
  void String(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    const char* chars = text.data();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chars);
    const size_t size = text.size();
    Reserve(size + 2);  // room for the text as it mostly stands; escapes reserve their own
    *cursor_++ = '"';
    size_t plain = 0;  // start of the stretch copied as it stands
    size_t i = 0;
    while (i < size) {
      const unsigned char c = bytes[i];
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      size_t length = 1;
      if (c >= 0x80 && WellFormedSequence(bytes + i, size - i, length)) {
        i += length;
        continue;
      }
      Put(chars + plain, i - plain);
      if (c >= 0x80) {
        Put("\xEF\xBF\xBD", 3);
      } else if (char letter = EscapeLetter(c)) {
        const char escape[2] = {'\\', letter};
        Put(escape, 2);
      } else {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        Put(escape, 6);
      }
      i += length;
      plain = i;
    }
    Put(chars + plain, size - plain);
    Put("\"", 1);
  }

  // The letter of the two-character escape of a byte, or 0 when it has none.
  static char EscapeLetter(unsigned char c) {
    switch (c) {
      case '\b':
        return 'b';
      case '\t':
        return 't';
      case '\n':
        return 'n';
      case '\f':
        return 'f';
      case '\r':
        return 'r';
      case '"':
        return '"';
      case '\\':
        return '\\';
      default:
        return 0;
    }
  }

  // Whether a well-formed UTF-8 sequence starts at bytes (lead byte 0x80 or above); length is
  // its size, or else the size of the ill-formed stretch to replace (at least 1).
  static bool WellFormedSequence(const unsigned char* bytes, size_t available, size_t& length) {
    const unsigned char lead = bytes[0];
    size_t need;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
      length = 1;
      return false;
    }
    for (size_t k = 1; k < need; ++k) {
      if (k >= available || bytes[k] < low || bytes[k] > high) {
        length = k;
        return false;
      }
      low = 0x80;
      high = 0xBF;
    }
    length = need;
    return true;
  }

  void Blanks(size_t count) {
    Reserve(count);
    std::memset(cursor_, ' ', count);
    cursor_ += count;
  }

  void Put(const char* text, size_t count) {
    Reserve(count);
    std::memcpy(cursor_, text, count);
    cursor_ += count;
  }

  void Reserve(size_t count) {
    if (static_cast<size_t>(end_ - cursor_) < count) Grow(count);
  }

  // The capacity doubles; the writable size moves on in steps, so that no more memory is
  // filled (and touched) ahead of the text than a step.
  void Grow(size_t count) {
    size_t used = out_.empty() ? 0 : static_cast<size_t>(cursor_ - out_.data());
    size_t need = used + count;
    if (need > out_.capacity()) out_.reserve(std::max(out_.capacity() * 2, need));
    out_.resize(std::min(out_.capacity(), std::max(need, used + kGrowStep)));
    cursor_ = &out_[0] + used;
    end_ = &out_[0] + out_.size();
  }

  static constexpr size_t kGrowStep = 16 * 1024;

  static constexpr size_t kIndentStep = 4;
  std::string& out_;
  char* cursor_ = nullptr;  // into out_
  char* end_ = nullptr;
};

// Builds the tree straight from the parser's events, without an intermediate nlohmann value.
// The grammar is the parser's default one (strict, no comments, no trailing commas); every
// error, a number beyond the double range included, ends the parse with false. Containers
// nested deeper than the limit end it the same way.
class NodeBuilder {
 public:
  NodeBuilder(JsonNode& root, size_t depthLimit) : root_(root), depthLimit_(depthLimit) {}

  bool null() {
    // A null inside a container is a null handle; at the top it is the root's kind null.
    if (!open_.empty()) Slot().Reset();
    return true;
  }
  bool boolean(bool value) {
    JsonNode& node = NewNode(JsonKind::Bool);
    node.number = value ? 1.0 : 0.0;
    return true;
  }
  bool number_integer(Json::number_integer_t value) { return Number(static_cast<double>(value)); }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Number(static_cast<double>(value));
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return Number(value); }
  bool string(Json::string_t& value) {
    // Copied, not moved: the copy takes one exact allocation, while a moved-out buffer would
    // leave the lexer to grow a new one, step by step, for every later string.
    NewNode(JsonKind::String).text = value;
    return true;
  }
  bool binary(Json::binary_t&) { return false; }  // never produced by text input
  bool start_object(size_t) { return Open(JsonKind::Object); }
  bool key(Json::string_t& name) {
    key_.swap(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(JsonKind::Array); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // The place of the next value inside the innermost open container.
  JsonValue& Slot() {
    JsonNode& top = *open_.back();
    if (top.kind == JsonKind::Array) {
      top.elements.emplace_back();
      return top.elements.back();
    }
    // Names mostly come in order (this writer sorts them), so the end is the usual place; a
    // repeated name finds its member and keeps the last value.
    return top.members.try_emplace(top.members.end(), key_)->second;
  }

  JsonNode& NewNode(JsonKind kind) {
    if (open_.empty()) {
      root_.kind = kind;
      return root_;
    }
    JsonValue& slot = Slot();
    slot.Reset();
    JsonNode*& node = JsonValueAccess::Node(slot);
    node = new JsonNode();
    node->kind = kind;
    return *node;
  }

  bool Number(double value) {
    NewNode(JsonKind::Number).number = value;
    return true;
  }

  bool Open(JsonKind kind) {
    if (open_.size() >= depthLimit_) return false;
    open_.push_back(&NewNode(kind));
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  JsonNode& root_;
  const size_t depthLimit_;
  std::vector<JsonNode*> open_;  // borrowed: nodes of the tree under root_
  std::string key_;
};

std::string NameOf(const char* name) { return name ? std::string(name) : std::string(); }

std::string NameOf(const wchar_t* name) {
  std::string utf8;
  if (name) Utf16ToUtf8(name, utf8);
  return utf8;
}

std::string NameOf(const DualString& name) {
  const char* text = name.CStr();
  return text ? std::string(text) : std::string();
}

}  // namespace

JsonValue::JsonValue(double number) : node_(new JsonNode(number)) {}

JsonValue::JsonValue(bool flag) : node_(new JsonNode(flag)) {}

JsonValue::JsonValue(const char* utf8) : node_(new JsonNode(utf8)) {}

JsonValue::JsonValue(const std::string& utf8) : node_(new JsonNode(utf8)) {}

JsonValue::JsonValue(std::string&& utf8) : node_(new JsonNode(std::move(utf8))) {}

JsonValue::JsonValue(const wchar_t* text) : node_(new JsonNode(NameOf(text))) {}

JsonValue::JsonValue(const std::wstring& text) : node_(new JsonNode(NameOf(text.c_str()))) {}

JsonValue::JsonValue(const DualString& text) : node_(new JsonNode(NameOf(text))) {}

JsonValue::JsonValue(const JsonValue& other)
    : node_(other.node_ ? new JsonNode(*other.node_) : nullptr) {}

JsonValue::JsonValue(JsonValue&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }

JsonValue::~JsonValue() { delete node_; }

void JsonValue::TakeNode(JsonNode* node) noexcept {
  // The old node goes last: the new one may have come from inside it.
  JsonNode* old = node_;
  node_ = node;
  delete old;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this == &other) return *this;
  TakeNode(other.node_ ? new JsonNode(*other.node_) : nullptr);
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this == &other) return *this;
  // Take the pointer before freeing: other may be a member of the node we free.
  JsonNode* taken = other.node_;
  other.node_ = nullptr;
  TakeNode(taken);
  return *this;
}

void JsonValue::SetString(const std::string& utf8) { TakeNode(new JsonNode(utf8)); }

void JsonValue::SetEmptyObject() {
  JsonNode* fresh = new JsonNode();
  fresh->kind = JsonKind::Object;
  TakeNode(fresh);
}

void JsonValue::Reset() { TakeNode(nullptr); }

JsonNode& JsonValue::EnsureNode() {
  if (!node_) node_ = new JsonNode();
  return *node_;
}

bool JsonValue::AsBool() const { return node_ ? NodeAsBool(*node_) : false; }

double JsonValue::AsDouble() const { return node_ ? node_->number : 0.0; }

i64 JsonValue::AsInt64() const {
  double d = AsDouble();
  if (std::isnan(d)) return 0;
  if (d >= kTwoTo63) return std::numeric_limits<i64>::max();
  if (d < -kTwoTo63) return std::numeric_limits<i64>::min();
  return static_cast<i64>(d);
}

i32 JsonValue::AsInt() const {
  double d = AsDouble();
  if (std::isnan(d)) return 0;
  if (d >= 2147483648.0) return std::numeric_limits<i32>::max();
  if (d <= -2147483649.0) return std::numeric_limits<i32>::min();
  return static_cast<i32>(d);
}

DualString JsonValue::GetString() const {
  if (!node_) return DualString();
  if (node_->HasMembers() || node_->HasElements()) return DualString("");
  return DualString(node_->text);
}

std::string JsonValue::AsString() const {
  if (!node_ || node_->HasMembers() || node_->HasElements()) return std::string();
  return node_->text;
}

void JsonValue::AsDualString(DualString& out) const { out = GetString(); }

int JsonValue::Size() const {
  if (!node_) return 0;
  size_t count = node_->HasMembers() ? node_->members.size() : node_->elements.size();
  return count > static_cast<size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(count);
}

bool JsonValue::IsArray() const {
  return node_ && (node_->HasElements() || node_->kind == JsonKind::Array);
}

bool JsonValue::HasMember(const std::string& name) const {
  return node_ && node_->members.count(name) != 0;
}

const JsonValue& JsonValue::GetMember(const std::string& name) const {
  if (!node_) return Null;
  auto it = node_->members.find(name);
  return it == node_->members.end() ? Null : it->second;
}

const JsonValue& JsonValue::GetMember(const DualString& name) const {
  return GetMember(NameOf(name));
}

const JsonValue& JsonValue::GetMember(const char* name) const { return GetMember(NameOf(name)); }

const JsonValue& JsonValue::At(int index) const {
  if (!node_ || index < 0 || index >= Size()) return Null;
  if (static_cast<size_t>(index) >= node_->elements.size()) return Null;
  return node_->elements[static_cast<size_t>(index)];
}

JsonValue JsonValue::GetKeys() const {
  JsonValue keys;
  if (!node_ || !node_->HasMembers()) return keys;
  JsonNode& array = keys.EnsureNode();
  array.kind = JsonKind::Array;
  array.elements.reserve(node_->members.size());
  for (const auto& member : node_->members) array.elements.emplace_back(member.first);
  return keys;
}

JsonValue JsonValue::Find(const JsonValue& value) const {
  if (!node_) return JsonValue();
  if (node_->HasElements()) {
    for (size_t i = 0; i < node_->elements.size(); ++i) {
      if (node_->elements[i] == value) return JsonValue(static_cast<double>(i));
    }
    return JsonValue(-1.0);
  }
  for (const auto& member : node_->members) {
    if (member.second == value) return JsonValue(member.first);
  }
  if (node_->members.count(value.AsString()) != 0) return value;
  return JsonValue();
}

int JsonValue::Compare(const JsonValue& other) const { return CompareValues(*this, other); }

const JsonValue& JsonValue::GetPath(const std::string& path) const {
  std::vector<std::string> pieces;
  Split(pieces, path, ".", 0, 1);
  if (pieces.empty()) return Null;
  if (pieces.size() == 1) return GetMember(pieces[0]);
  return GetMember(pieces[0]).GetMember(pieces[1]);
}

JsonValue& JsonValue::operator[](const std::string& name) {
  JsonNode& node = EnsureNode();
  node.kind = JsonKind::Object;
  return node.members[name];
}

JsonValue& JsonValue::operator[](const DualString& name) { return (*this)[NameOf(name)]; }

JsonValue& JsonValue::operator[](const char* name) { return (*this)[NameOf(name)]; }

JsonValue& JsonValue::operator[](const wchar_t* name) { return (*this)[NameOf(name)]; }

JsonValue& JsonValue::operator[](int index) {
  JsonNode& node = EnsureNode();
  if (index >= 0 && static_cast<size_t>(index) < node.elements.size()) {
    return node.elements[static_cast<size_t>(index)];
  }
  node.kind = JsonKind::Array;
  node.elements.emplace_back();
  return node.elements.back();
}

JsonValue& JsonValue::GetOrCreatePath(const std::string& path) {
  std::vector<std::string> pieces;
  Split(pieces, path, ".", 0, 1);
  if (pieces.empty()) return *this;
  if (pieces.size() == 1) return (*this)[pieces[0]];
  return (*this)[pieces[0]][pieces[1]];
}

int JsonValue::Insert(const JsonValue& value, int index, bool unique) {
  // Copied first: value may be one of our own elements.
  JsonValue copy(value);
  if (!node_) {
    JsonNode* fresh = new JsonNode();
    fresh->kind = JsonKind::Array;
    fresh->elements.push_back(std::move(copy));
    node_ = fresh;
    return 0;
  }
  auto& elements = node_->elements;
  if (unique && !elements.empty() && Find(copy).AsDouble() >= 0) return -1;
  if (index >= 0 && static_cast<size_t>(index) < elements.size()) {
    elements.insert(elements.begin() + index, std::move(copy));
    return index;
  }
  elements.push_back(std::move(copy));
  return static_cast<int>(elements.size() - 1);
}

bool JsonValue::RemoveMember(const std::string& name) {
  bool erased = node_ && node_->members.erase(name) != 0;
  if (Size() == 0) Reset();
  return erased;
}

int JsonValue::RemoveFirst() {
  int erased = 0;
  if (node_ && node_->HasElements()) {
    // Moved out first: the element is freed only after the vector is consistent again.
    JsonValue first = std::move(node_->elements.front());
    node_->elements.erase(node_->elements.begin());
    erased = 1;
  }
  if (Size() == 0) Reset();
  return erased;
}

bool JsonValue::Merge(const JsonValue& other, bool overwrite) {
  if (!other.node_) return true;
  if (!node_) {
    *this = other;
    return true;
  }
  // Copies are taken before anything changes: other may live inside this value (or be it),
  // and replacing one of our members could otherwise free the map being walked.
  std::vector<std::pair<std::string, JsonValue>> taken;
  bool allTaken = true;
  for (const auto& member : other.node_->members) {
    if (overwrite || node_->members.count(member.first) == 0) {
      taken.emplace_back(member.first, member.second);
    } else {
      allTaken = false;
    }
  }
  node_->kind = JsonKind::Object;
  for (auto& entry : taken) node_->members[entry.first] = std::move(entry.second);
  return allTaken;
}

DualString JsonValue::ToText() const {
  if (!node_) return DualString();
  std::string text;
  TextWriter writer(text);
  writer.Node(*node_, 0);
  writer.Finish();
  return DualString(std::move(text));
}

bool JsonValue::Parse(const DualString& text) {
  Reset();
  const char* begin = text.CStr();
  if (!begin || *begin == '\0') return false;
  size_t length = text.Length();
  node_ = new JsonNode();
  NodeBuilder builder(*node_, kMaxParseDepth);
  if (!Json::sax_parse(begin, begin + length, &builder)) {
    // What was built before the error goes; the value is left a node of kind null.
    TakeNode(new JsonNode());
    return false;
  }
  return true;
}

std::vector<DualString> JsonArrayToStrings(const JsonValue& value) {
  std::vector<DualString> strings;
  int size = value.Size();
  strings.reserve(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) strings.push_back(value.At(i).GetString());
  return strings;
}

std::set<DualString> GetJsonKeySet(const JsonValue& value) {
  std::set<DualString> names;
  if (const JsonNode* node = JsonValueAccess::Node(value)) {
    for (const auto& member : node->members) names.insert(DualString(member.first));
  }
  return names;
}

}  // namespace zel
