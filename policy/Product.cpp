#include "policy/Product.h"

#include <cstring>
#include <vector>

#include "foundation/TextConversion.h"
#include "foundation/TextUtils.h"
#include "platform/DataDirectory.h"

namespace zel {
namespace {

constexpr const char* kBuildId = "product_build_id";
constexpr const char* kId = "product_id";
constexpr const char* kIdProvider = "product_id_provider";
constexpr const char* kLineName = "product_line_name";
constexpr const char* kMasterId = "product_master_id";
constexpr const char* kNameMember = "product_name";
constexpr const char* kReleaseId = "product_release_id";

// Only the text before the first dot decides: "NUL .txt" is cut to "NUL ", then to "NUL", and
// matches as "nul".
bool IsDeviceName(const std::wstring& name) {
  // The platform maps these to devices whatever extension follows, and ignores trailing
  // blanks before it.
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  stem = ToLower(stem);
  static const wchar_t* const kFixed[] = {L"con", L"prn", L"aux", L"nul", L"conin$",
                                          L"conout$", L"clock$"};
  for (const wchar_t* device : kFixed) {
    if (stem == device) return true;
  }
  // Port names have exactly four characters, so "com1" is refused while "com10" passes.
  if (stem.size() == 4 && (stem.compare(0, 3, L"com") == 0 || stem.compare(0, 3, L"lpt") == 0)) {
    wchar_t last = stem[3];
    // Digits and the superscripts one to three all name ports.
    return (last >= L'0' && last <= L'9') || last == L'\u00B9' || last == L'\u00B2' ||
           last == L'\u00B3';
  }
  return false;
}

}  // namespace

int Product::MemberIndex(const char* name) {
  for (int i = 0; i < kMemberCount; ++i) {
    if (std::strcmp(kMembers[i], name) == 0) return i;
  }
  return -1;
}

// WriteToEvent walks all kMemberCount entries, so the count must drop when a name is removed;
// otherwise the array would end in a null pointer.
const char* const Product::kMembers[Product::kMemberCount] = {
    "product_build_id",    "product_build_tag",  "product_components", "product_id",
    "product_id_provider", "product_key",        "product_line_name",  "product_locale",
    "product_master_id",   "product_name",       "product_platform",   "product_release_id",
    "product_suite_name",  "product_meta",
};

bool IsSafeFolderName(const std::string& utf8) {
  if (utf8.empty()) return false;
  // Checked on the bytes first: the UTF-16 conversion ends the text at an embedded NUL.
  for (unsigned char c : utf8) {
    // Refuses control characters, including NUL and DEL. Bytes of 0x80 and above pass here and are
    // judged after the conversion.
    if (c < 0x20 || c == 0x7F) return false;
  }
  const std::wstring name = Utf8ToWString(utf8);
  // The length is measured after the conversion, so it counts wide characters rather than UTF-8
  // bytes: 128 pass, 129 do not.
  if (name.empty() || name.size() > Product::kMaxFolderPartLength) return false;
  if (name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) return false;
  if (name.back() == L'.' || name.back() == L' ') return false;  // also "." and ".."
  return !IsDeviceName(name);
}

Product::Product(JsonValue* object) { SetData(object, false); }

DualString Product::GetText(const char* name) const {
  return GetData().GetMember(name).GetString();
}

void Product::SetText(const char* name, const DualString& text) {
  // An empty text is stored as an empty string, not as a null that would remove the member.
  SetMemberValue(name, JsonValue(text.ToString()));
}

void Product::SetMemberValue(const char* name, const JsonValue& value) {
  JsonValue& data = GetMutableData();
  if (value.IsNull()) {
    data.RemoveMember(name);
    return;
  }
  data[name] = value;
}

JsonValue Product::GetMemberValue(const char* name) const { return GetData().GetMember(name); }

void Product::SetProductIdProvider(const DualString& text) { SetText(kIdProvider, text); }
void Product::SetProductName(const DualString& text) { SetText(kNameMember, text); }
void Product::SetProductLineName(const DualString& text) { SetText(kLineName, text); }
void Product::SetProductReleaseId(const DualString& text) { SetText(kReleaseId, text); }
void Product::SetProductMasterId(const DualString& text) { SetText(kMasterId, text); }
void Product::SetProductBuildId(const DualString& text) { SetText(kBuildId, text); }

// These getters return the raw JSON, so a member holding a number keeps it, where the text getters
// below would give "".
JsonValue Product::GetProductLineNameValue() const { return GetMemberValue(kLineName); }
JsonValue Product::GetProductReleaseIdValue() const { return GetMemberValue(kReleaseId); }
JsonValue Product::GetProductMasterIdValue() const { return GetMemberValue(kMasterId); }
JsonValue Product::GetProductBuildIdValue() const { return GetMemberValue(kBuildId); }
JsonValue Product::GetProductIdProviderValue() const { return GetMemberValue(kIdProvider); }

DualString Product::GetProductLineName() const { return GetText(kLineName); }
DualString Product::GetProductReleaseId() const { return GetText(kReleaseId); }
DualString Product::GetProductMasterId() const { return GetText(kMasterId); }
DualString Product::GetProductBuildId() const { return GetText(kBuildId); }
DualString Product::GetProductIdProvider() const { return GetText(kIdProvider); }
DualString Product::GetProductId() const { return GetText(kId); }

DualString Product::GetProductName() const {
  const JsonValue& name = GetData().GetMember(kNameMember);
  if (name.AsBool()) return name.GetString();
  // Nothing is put between the parts: line name "abc" and release id "12" give "abc12".
  return GetProductLineName() + GetProductReleaseId();
}

bool Product::IsValid() const {
  // The test runs on the text reads, so a build id stored as the number 12 reads as "" and makes
  // the product invalid.
  return !GetProductLineName().IsEmpty() && !GetProductReleaseId().IsEmpty() &&
         !GetProductMasterId().IsEmpty() && !GetProductBuildId().IsEmpty();
}

DualString Product::GetKey(const char* separator) const {
  if (!IsValid()) return DualString("");
  // A separator such as "&&" is reduced to a single "&", the character SetFromKey splits on. Any
  // other separator is used whole.
  std::string sep = (separator == nullptr || separator[0] == '\0' || separator[0] == '&')
                        ? std::string("&")
                        : std::string(separator);
  return DualString(GetProductLineName().ToString() + sep + GetProductReleaseId().ToString() +
                    sep + GetProductMasterId().ToString() + sep +
                    GetProductBuildId().ToString());
}

bool Product::SetFromKey(const std::string& key) {
  // Detaching first keeps the setters below from writing into an object this product was viewing,
  // and leaves the product empty when the key is too short.
  SetData(nullptr, false);
  std::vector<std::string> pieces;
  // At most three cuts are made, so "a&b&c&d&e" gives a, b, c and "d&e", and the build id may
  // itself contain "&".
  Split(pieces, key, "&", 0, 3);
  if (pieces.size() < 4) return false;
  SetProductLineName(pieces[0]);
  SetProductReleaseId(pieces[1]);
  SetProductMasterId(pieces[2]);
  SetProductBuildId(pieces[3]);
  return true;
}

bool Product::Equals(const Product& other) const {
  // Validity is not required and other members are ignored, so two empty products are equal.
  return GetProductLineName().ToString() == other.GetProductLineName().ToString() &&
         GetProductReleaseId().ToString() == other.GetProductReleaseId().ToString() &&
         GetProductMasterId().ToString() == other.GetProductMasterId().ToString() &&
         GetProductBuildId().ToString() == other.GetProductBuildId().ToString();
}

bool Product::IsUsableForFolders() const {
  return IsValid() && IsSafeFolderName(GetProductLineName().ToString()) &&
         IsSafeFolderName(GetProductReleaseId().ToString()) &&
         IsSafeFolderName(GetProductMasterId().ToString()) &&
         IsSafeFolderName(GetProductBuildId().ToString());
}

FilePath Product::GetProductFolder() const {
  FilePath folder = GetDataDirectory(nullptr);
  if (!IsValid()) return folder;
  // The parts come from the host's message: a part such as ".." or "C:\x" would lead the
  // white-list files, which are later moved aside or deleted, out of the data folder.
  if (!IsUsableForFolders()) return FilePath();
  // With a backslash as separator the key is itself a relative path: parts l, r, m and b give
  // l\r\m\b. The check above refused separators inside the parts, so there are exactly four
  // levels.
  return AppendPath(folder, FilePath(GetKey("\\").ToString()));
}

void Product::WriteToEvent(JsonValue& event) const { WriteToEvent(GetData(), event); }

void Product::WriteToEvent(const JsonValue& product, JsonValue& event) {
  // One copy of the product's own members, taken before the event changes: the product's
  // object may live inside the event. Missing members stay null and cost nothing.
  JsonValue members[kMemberCount];
  for (int i = 0; i < kMemberCount; ++i) members[i] = product.GetMember(kMembers[i]);
  auto member = [&](const char* name) -> const JsonValue& {
    return members[MemberIndex(name)];
  };
  const DualString buildId = member(kBuildId).GetString();
  const DualString lineName = member(kLineName).GetString();
  const DualString masterId = member(kMasterId).GetString();
  const DualString releaseId = member(kReleaseId).GetString();

  event["facets"].Insert(JsonValue(Facet::Product::kName), -1, true);

  DualString id = member(kId).GetString();
  if (id.IsEmpty() && !lineName.IsEmpty() && !releaseId.IsEmpty() && !masterId.IsEmpty() &&
      !buildId.IsEmpty()) {
    id = DualString(lineName.ToString() + "&" + releaseId.ToString() + "&" + masterId.ToString() +
                    "&" + buildId.ToString());
  }
  const JsonValue& name = member(kNameMember);
  event[kBuildId] = JsonValue(buildId);
  event[kId] = JsonValue(id);
  event[kIdProvider] = JsonValue(member(kIdProvider).GetString());
  event[kLineName] = JsonValue(lineName);
  event[kMasterId] = JsonValue(masterId);
  event[kNameMember] = JsonValue(name.AsBool() ? name.GetString() : lineName + releaseId);
  event[kReleaseId] = JsonValue(releaseId);

  for (int i = 0; i < kMemberCount; ++i) {
    JsonValue& target = event[kMembers[i]];
    if (members[i].AsBool() && !target.AsBool()) target = members[i];
  }
}

}  // namespace zel
