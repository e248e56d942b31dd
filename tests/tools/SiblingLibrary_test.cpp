// Smoke tests of the sibling-library stand-ins: each loads, initializes with its configured
// result, answers messages in the configured form and carries its version and resources.
#include <gtest/gtest.h>

#include <minizip/unzip.h>
// iowin32.h still writes its prototypes with zlib's old OF() macro.
#ifndef OF
#define OF(args) args
#endif
#include <minizip/iowin32.h>

#include <type_traits>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/SystemHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/tools/SiblingStandIn.h"

namespace zel::test {
namespace {

using nlohmann::json;

using InitFn = int (*)();
using InitExFn = int (*)(const char*);
using FinalizeFn = void (*)();
using ProcessFn = const char* (*)(const char*, const char*);
using FreeFn = void (*)(const char*);

struct Sibling {
  ScopedModule module;
  InitFn initialize = nullptr;
  InitExFn initializeEx = nullptr;
  FinalizeFn finalize = nullptr;
  ProcessFn process = nullptr;
  FreeFn free = nullptr;

  bool Load(const std::wstring& path, const std::string& name) {
    module.Reset(LoadLibraryW(path.c_str()));
    if (!module) return false;
    // Exports are named by base and library, as in "Initialize_BeaconCore". The function type is
    // taken from the field being filled, with the reference stripped off.
    auto get = [&](auto& fn, const std::string& base) {
      fn = GetProcAddressAs<std::remove_reference_t<decltype(fn)>>(module.Get(),
                                                                    (base + "_" + name).c_str());
    };
    get(initialize, "Initialize");
    get(initializeEx, "InitializeEx");
    get(finalize, "Finalize");
    get(process, "ProcessMessage");
    get(free, "FreeMessage");
    // InitializeEx is optional, because one variant does not export it; callers check that pointer
    // themselves.
    return initialize && finalize && process && free;
  }
  // The reply as text; "<null>" for a null pointer. Gives the reply back.
  std::string Call(const char* message, const char* data) {
    const char* reply = process(message, data);
    if (!reply) return "<null>";
    // The text is copied before the reply goes back, since the buffer belongs to the DLL. Inside
    // this struct, free is the library's FreeMessage and not the C function.
    std::string text = reply;
    free(reply);
    return text;
  }
};

TEST(SiblingStandIn, EachNameInitializesWithItsConfiguredResultAndAnswers) {
  struct Case {
    const wchar_t* variant;
    const char* name;
    int init;
  };
  const Case cases[] = {{L"ZelSDKUI", "ZelSDKUI", 0},
                        {L"BeaconCore", "BeaconCore", 1},
                        {L"ROZK", "ROZK", 8},
                        {L"KOSUI", "KOSUI", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    std::wstring wname(c.name, c.name + strlen(c.name));
    std::wstring path = InstallSibling(c.variant, temp.path(), wname, {{"init", c.init}});
    ASSERT_FALSE(path.empty());
    {
      // The sibling lives in an inner scope so that it is gone before the folder is removed;
      // Windows does not delete a DLL that is still loaded.
      Sibling sibling;
      ASSERT_TRUE(sibling.Load(path, c.name));
      ASSERT_NE(nullptr, sibling.initializeEx);
      EXPECT_EQ(c.init, sibling.initializeEx(""));
      EXPECT_EQ(c.init, sibling.initialize());
      json reply = json::parse(sibling.Call("AddZelEvent", R"({"session_id":"s1"})"));
      EXPECT_EQ(0, reply["_returnCode"]);
      EXPECT_EQ(c.name, reply["module"]);
      EXPECT_EQ("AddZelEvent", reply["message"]);
      // The reply carries the input as parsed JSON, while the call log checked below keeps it as
      // the raw text that was passed.
      EXPECT_EQ("s1", reply["input"]["session_id"]);
      sibling.finalize();
    }
    json calls = SiblingCalls(temp.path(), wname);
    // Five calls: the two initializers, one message, its reply given back by Call, and Finalize.
    ASSERT_EQ(5u, calls.size()) << calls.dump();
    EXPECT_EQ("InitializeEx", calls[0]["call"]);
    EXPECT_EQ("", calls[0]["arg"]);
    EXPECT_EQ("Initialize", calls[1]["call"]);
    EXPECT_EQ("ProcessMessage", calls[2]["call"]);
    EXPECT_EQ(R"({"session_id":"s1"})", calls[2]["data"]);
    EXPECT_EQ("FreeMessage", calls[3]["call"]);
    // "known" is true when the pointer given back is one that the library handed out and had not
    // yet taken back.
    EXPECT_EQ(true, calls[3]["known"]);
    EXPECT_EQ("Finalize", calls[4]["call"]);
    // Zero means that every reply handed out had been returned by the time of Finalize.
    EXPECT_EQ(0, calls[4]["outstanding"]);
  }
}

TEST(SiblingStandIn, ReplyFormsFromTheControlFile) {
  TempDir temp;
  // The outer return code is the default for all messages. "Plain" has no settings and so answers
  // 5, while "Extra" overrides it with 0 and adds its "data" members to the reply.
  json control = {{"returnCode", 5},
                  {"messages",
                   {{"Plain", json::object()},
                    {"NoCode", {{"reply", "noReturnCode"}}},
                    {"Garbage", {{"reply", "nonJson"}}},
                    {"Empty", {{"reply", "empty"}}},
                    {"Null", {{"reply", "null"}}},
                    {"Extra", {{"returnCode", 0}, {"data", {{"enabled", true}}}}}}}};
  std::wstring path = InstallSibling(L"BeaconCore", temp.path(), L"BeaconCore", control);
  Sibling sibling;
  ASSERT_TRUE(sibling.Load(path, "BeaconCore"));
  EXPECT_EQ(5, json::parse(sibling.Call("Plain", "{}"))["_returnCode"]);
  EXPECT_FALSE(json::parse(sibling.Call("NoCode", "{}")).contains("_returnCode"));
  EXPECT_EQ("this is not JSON", sibling.Call("Garbage", "{}"));
  EXPECT_EQ("", sibling.Call("Empty", "{}"));
  // Call turns a null reply into this text and skips FreeMessage, as there is nothing to give
  // back.
  EXPECT_EQ("<null>", sibling.Call("Null", "{}"));
  json extra = json::parse(sibling.Call("Extra", "not json"));
  EXPECT_EQ(0, extra["_returnCode"]);
  EXPECT_EQ(true, extra["enabled"]);
  // Input that does not parse as JSON comes back as a plain string.
  EXPECT_EQ("not json", extra["input"]);
}

TEST(SiblingStandIn, MistypedControlFileFallsBackToDefaults) {
  // Each row gives one setting the wrong type, at the top level or within message "M". The checks
  // below are the same for all rows: result 0 and an ordinary reply.
  const json cases[] = {
      {{"init", "zero"}},
      {{"reply", 5}},
      {{"returnCode", "five"}},
      {{"messages", {{"M", "not an object"}}}},
      {{"messages", {{"M", {{"reply", json::array()}}}}}},
      {{"messages", {{"M", {{"returnCode", {{"n", 1}}}}}}}},
  };
  for (const json& control : cases) {
    SCOPED_TRACE(control.dump());
    TempDir temp;
    std::wstring path = InstallSibling(L"BeaconCore", temp.path(), L"BeaconCore", control);
    Sibling sibling;
    ASSERT_TRUE(sibling.Load(path, "BeaconCore"));
    EXPECT_EQ(0, sibling.initialize());
    EXPECT_EQ(0, sibling.initializeEx(""));
    json reply = json::parse(sibling.Call("M", "{}"), nullptr, false);
    // The fallbacks -1 and "" differ from the expected values, so a reply without these keys fails
    // instead of passing by default.
    EXPECT_EQ(0, reply.value("_returnCode", -1));
    EXPECT_EQ("M", reply.value("message", ""));
    sibling.finalize();
    json calls = SiblingCalls(temp.path(), L"BeaconCore");
    ASSERT_EQ(5u, calls.size()) << calls.dump();
    // Index 3 is FreeMessage and index 4 is Finalize, as the two initializers and the message come
    // before them.
    EXPECT_EQ(true, calls[3]["known"]);
    EXPECT_EQ(0, calls[4]["outstanding"]);
  }
}

TEST(SiblingStandIn, ForeignPointerGivenBackIsLoggedNotFreed) {
  TempDir temp;
  std::wstring path = InstallSibling(L"ROZK", temp.path(), L"ROZK");
  Sibling sibling;
  ASSERT_TRUE(sibling.Load(path, "ROZK"));
  // The entry point is called directly, because Call would already have given the reply back.
  const char* reply = sibling.process("M", "{}");
  sibling.free(reply);
  sibling.free(reply);  // twice: the second is not one of its own any more
  json calls = SiblingCalls(temp.path(), L"ROZK");
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(true, calls[1]["known"]);
  EXPECT_EQ(false, calls[2]["known"]);
}

TEST(SiblingStandIn, VariantWithoutInitializeEx) {
  TempDir temp;
  // The variant's file is copied under the plain name KOSUI.dll, and its exports end in "_KOSUI"
  // like those of the full one.
  std::wstring path = InstallSibling(L"KOSUI_NoInitializeEx", temp.path(), L"KOSUI",
                                     {{"init", 12}});
  Sibling sibling;
  ASSERT_TRUE(sibling.Load(path, "KOSUI"));
  EXPECT_EQ(nullptr, sibling.initializeEx);
  EXPECT_EQ(12, sibling.initialize());
}

// Reads the numeric version from the file's fixed version block, not from its strings. Gives empty
// text when the file has no version resource or cannot be read.
std::string FileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The size is tested first, so an empty buffer never reaches the version calls. On success info
  // points into data and is valid only as long as data is.
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length)) {
    return "";
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

TEST(SiblingStandIn, VersionResourceSetAtBuildTime) {
  const std::pair<const wchar_t*, const char*> cases[] = {{L"ZelSDKUI", "7.1.0.0"},
                                                          {L"ZelSDKUI_Older", "7.0.0.0"},
                                                          {L"BeaconCore", "2.3.0.0"},
                                                          {L"ROZK", "3.4.0.0"},
                                                          {L"KOSUI", "4.5.0.0"}};
  for (const auto& [variant, version] : cases) {
    EXPECT_EQ(version, FileVersion(ExeDirectory() + L"\\StandIn_" + variant + L".dll"));
  }
}

// The package bytes of the UI stand-in, read as the library reads them: the DLL mapped as
// data, the resource of type "UCDC_DEFCOPY" and integer id 110.
std::string CopyPackage(const std::wstring& variant) {
  std::wstring path = ExeDirectory() + L"\\StandIn_" + variant + L".dll";
  // Mapping the DLL as data runs none of its code and still lets its resources be read.
  ScopedModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  // A DLL that does not load gives a text of its own, so it cannot pass for one that merely lacks
  // the package, which gives "".
  if (!module) return "<no module>";
  HRSRC found = FindResourceW(module.Get(), MAKEINTRESOURCEW(110), L"UCDC_DEFCOPY");
  if (!found) return "";
  HGLOBAL loaded = LoadResource(module.Get(), found);
  const char* bytes = static_cast<const char*>(LockResource(loaded));
  // The bytes lie inside the mapped module, so they are copied out before it is released.
  return bytes ? std::string(bytes, SizeofResource(module.Get(), found)) : "";
}

// Entry names of a ZIP file, through minizip; false when it does not open.
bool ZipEntries(const std::wstring& path, std::vector<std::string>& names) {
  zlib_filefunc64_def functions;
  // The wide-character file functions make minizip take the path as UTF-16, which is why
  // path.c_str() can be passed as it is.
  fill_win32_filefunc64W(&functions);
  unzFile zip = unzOpen2_64(path.c_str(), &functions);
  if (!zip) return false;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    char name[1024] = {};
    unz_file_info64 info;
    // The buffer starts zeroed and its last byte is held back, so even a name that fills it stays
    // terminated.
    unzGetCurrentFileInfo64(zip, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0);
    names.push_back(name);
  }
  unzClose(zip);
  return true;
}

TEST(SiblingStandIn, UiPackageVariants) {
  TempDir temp;
  std::string good = CopyPackage(L"ZelSDKUI");
  ASSERT_GT(good.size(), 4u);
  // The temporary stream closes at the end of the statement, so the file is complete before
  // minizip opens it.
  std::ofstream(std::filesystem::path(temp.Join(L"good.zip")), std::ios::binary) << good;
  std::vector<std::string> names;
  ASSERT_TRUE(ZipEntries(temp.Join(L"good.zip"), names));
  // Names are compared in archive order. The last one climbs out of its folder, so a reader of
  // this package meets such an entry too.
  EXPECT_EQ((std::vector<std::string>{"en.json", "fr.json", "fr-CA.json", "../x.json"}), names);
  EXPECT_EQ(good, CopyPackage(L"ZelSDKUI_Older"));

  std::string damaged = CopyPackage(L"ZelSDKUI_DamagedZip");
  ASSERT_FALSE(damaged.empty());
  // The damaged package still starts with the signature of a ZIP entry. minizip opens an archive
  // through the directory at its end, so the right first bytes are not enough.
  EXPECT_EQ(0, damaged.compare(0, 4, "PK\x03\x04"));
  std::ofstream(std::filesystem::path(temp.Join(L"damaged.zip")), std::ios::binary) << damaged;
  names.clear();
  EXPECT_FALSE(ZipEntries(temp.Join(L"damaged.zip"), names));

  // Both DLLs load but carry no package, hence "" and not the text for a failed load.
  EXPECT_EQ("", CopyPackage(L"ZelSDKUI_NoZip"));
  EXPECT_EQ("", CopyPackage(L"BeaconCore"));
}

}  // namespace
}  // namespace zel::test
