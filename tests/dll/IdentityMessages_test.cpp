// Messages of identity and versions through the loaded DLL: device identifiers, the hash of a
// buffer of the host and the version of a module file.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/ProfileFiles.h"

namespace zel::test {
namespace {

using nlohmann::json;

// Checks answers a host can verify for itself: the hash of its own memory, the device identifiers
// and the version numbers of module files. Buffers are named by their address as hexadecimal text,
// which works because the library runs inside the test process. Versions come back as a single
// field or as all four packed into one number. The path tests use a second fixture, which loads a
// copy of the library from a temporary folder, so that the files beside it are known.
class IdentityMessages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(core.ok()); }
  json Hash(const json& input) { return core.Send("GetSHA256Hash", input); }

  ProfileScope profile;
  CoreLibrary core;
};

TEST_F(IdentityMessages, TheHashOfAHostBufferIsItsSha256InUpperCase) {
  static const char abc[] = "abc";
  // The size 3 leaves out the terminating zero of the literal; the expected text is the well-known
  // SHA-256 of the three letters.
  json reply = Hash({{"data", HexAddress(abc)}, {"size", 3}});
  EXPECT_EQ(0, CoreLibrary::Code(reply));
  EXPECT_EQ("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
            reply.value("sha256", std::string()));
  // A fraction of a byte is no byte.
  EXPECT_EQ(reply["sha256"], Hash({{"data", HexAddress(abc)}, {"size", 3.9}})["sha256"]);
}

// The library reads the buffer in this very process, so an unhandled access violation would end
// the whole test run instead of failing one case.
TEST_F(IdentityMessages, AHashThatCannotBeTakenAnswers3AndTheHostLivesOn) {
  static const char abc[] = "abc";
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  // One committed page followed by a reserved one, and a page nobody may read.
  char* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(nullptr, pages);
  // Commits the first page only. The second stays reserved, so a read of one page plus one byte
  // starts on valid memory and runs into a fault at its last byte.
  ASSERT_NE(nullptr, VirtualAlloc(pages, page, MEM_COMMIT, PAGE_READWRITE));
  void* noAccess = VirtualAlloc(nullptr, page, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nullptr, noAccess);
  // The cases fall into two groups: input that is no usable address or size, and well-formed input
  // whose memory cannot be read. Both give the same code.
  struct Case {
    const char* what;
    json input;
  } cases[] = {
      {"size 0", {{"data", HexAddress(abc)}, {"size", 0}}},
      {"negative size", {{"data", HexAddress(abc)}, {"size", -3}}},
      {"no size", {{"data", HexAddress(abc)}}},
      {"size as text", {{"data", HexAddress(abc)}, {"size", "3"}}},
      {"size beyond any integer", {{"data", HexAddress(abc)}, {"size", 1e300}}},
      {"size past the end of the committed page", {{"data", HexAddress(pages)}, {"size", page + 1}}},
      {"data not hexadecimal", {{"data", "xyz"}, {"size", 3}}},
      {"data as a number", {{"data", 1234}, {"size", 3}}},
      {"address 0", {{"data", "0"}, {"size", 3}}},
      {"no data", {{"size", 3}}},
      {"an unreadable page", {{"data", HexAddress(noAccess)}, {"size", 16}}},
      {"a reserved page", {{"data", HexAddress(pages + page)}, {"size", 16}}},
      {"an address nobody has", {{"data", "7fffffff0000"}, {"size", 16}}},
      {"no input", json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json reply = Hash(c.input);
    EXPECT_EQ(3, CoreLibrary::Code(reply));
    // A failed read must not leave a hash of the part that was readable.
    EXPECT_FALSE(reply.contains("sha256"));
  }
  // The committed page itself is fine.
  EXPECT_EQ(0, CoreLibrary::Code(Hash({{"data", HexAddress(pages)}, {"size", page}})));
  // With MEM_RELEASE the size has to be 0 and the address the one the reservation returned; the
  // call below thus frees both the committed and the reserved page.
  VirtualFree(noAccess, 0, MEM_RELEASE);
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(IdentityMessages, DeviceIdentifiersAreMadeOfHashes) {
  json device = core.Send("GetDeviceID", json());
  EXPECT_EQ(0, CoreLibrary::Code(device));
  const std::string id = device.value("deviceID", std::string());
  // disk & machine & user
  EXPECT_EQ(2, std::count(id.begin(), id.end(), '&')) << id;
  // Asking again must give the same identifier.
  EXPECT_EQ(id, core.Send("GetDeviceID", json())["deviceID"]);
  json voq = core.Send("GetVOQDeviceID", json());
  EXPECT_EQ(0, CoreLibrary::Code(voq));
  const std::string second = voq.value("deviceID", std::string());
  // The second identifier also has three parts, but joined by underscores.
  EXPECT_EQ(2, std::count(second.begin(), second.end(), '_')) << second;
}

// Packed as the library reports a whole version.
double Packed(uint64_t major, uint64_t minor, uint64_t build, uint64_t revision) {
  return static_cast<double>((major << 48) | (minor << 32) | (build << 16) | revision);
}

TEST_F(IdentityMessages, GetVersionOfThisLibraryByType) {
  struct Case {
    json type;
    double version;
  } cases[] = {
      {0, Packed(7, 0, 4, 0)}, {1, 7}, {2, 0}, {3, 4}, {4, 0},
      {5, Packed(7, 0, 4, 0)}, {-1, Packed(7, 0, 4, 0)}, {nullptr, Packed(7, 0, 4, 0)},
  };
  // Types 1 to 4 pick major, minor, build and revision. The other values tried, 0, 5, -1 and null,
  // give the packed whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.dump());
    json reply = core.Send("GetVersion", {{"type", c.type}});
    // A version field of 0 is still a version found.
    EXPECT_EQ(0, CoreLibrary::Code(reply));
    // The default of -1 keeps a missing member from passing as one of the versions that really are
    // 0.
    EXPECT_EQ(c.version, reply.value("version", -1.0));
  }
  // The whole number is a double, exact at this size.
  EXPECT_EQ("1970324837236736", core.Send("GetVersion", json::object())["version"].dump());
}

// A copy of the library in a folder of its own, beside module files of known versions.
class GetVersionPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path bin = ExeDirectory();
    // An ASSERT inside a lambda leaves only the lambda: after a failed copy the rest of the set-up
    // still runs, but the test body does not.
    auto copy = [&](const wchar_t* from, const std::wstring& to) {
      std::error_code ec;
      fs::copy_file(bin / from, to, fs::copy_options::overwrite_existing, ec);
      ASSERT_FALSE(ec) << ec.message();
    };
    copy(L"ZelSDKCore.dll", folder.Join(L"ZelSDKCore.dll"));
    copy(L"zel_version_probe.dll", folder.Join(L"Probe.dll"));        // 7.1.4.2
    // Two files share the base name and differ in version, so the reported number tells which
    // extension was tried first.
    copy(L"StandIn_ZelSDKUI.dll", folder.Join(L"Both.exe"));          // 7.1.0.0
    copy(L"StandIn_ROZK.dll", folder.Join(L"Both.dll"));              // 3.4.0.0
    // The SDK's machine-wide bin folder is shared: a name of this process only.
    sdkBin = PlatformKnownFolder(FOLDERID_ProgramFilesCommon) + L"\\Veridane\\ZelDesktopSDK\\bin";
    // The process identifier in the name keeps parallel test runs from overwriting or deleting
    // each other's file.
    sdkModule = "ZelVersionTest" + std::to_string(GetCurrentProcessId());
    std::error_code ec;
    // The error code is not looked at here; if the folder could not be made, the copy that follows
    // fails and reports it.
    fs::create_directories(sdkBin, ec);
    copy(L"StandIn_KOSUI.dll",
         sdkBin + L"\\" + std::wstring(sdkModule.begin(), sdkModule.end()) + L".dll");  // 4.5.0.0
    // Loaded only now, when the copy of the library and its neighbours are in place; this is why
    // the member is optional.
    core.emplace(folder.Join(L"ZelSDKCore.dll"));
    ASSERT_TRUE(core->ok());
  }
  void TearDown() override {
    // The library goes first, before any file it was asked about is deleted.
    core.reset();
    std::error_code ec;
    // This file lies outside the temporary folder and has to be removed by hand. The shared folder
    // itself stays.
    std::filesystem::remove(sdkBin + L"\\" + std::wstring(sdkModule.begin(), sdkModule.end()) + L".dll", ec);
  }
  json Version(const json& input) { return core->Send("GetVersion", input); }

  ProfileScope profile;
  TempDir folder;
  std::wstring sdkBin;
  std::string sdkModule;
  // Declared last and so destroyed first, ahead of the folder that holds its file: Windows does
  // not delete a DLL that is still loaded.
  std::optional<CoreLibrary> core;
};

TEST_F(GetVersionPaths, TheModuleIsFoundAsGivenBesideTheLibraryOrInTheSdkFolder) {
  // Points to the original in the folder of the test program. No file of that name lies beside the
  // loaded copy, so only the path as given can lead to it.
  const std::string absoluteProbe = std::filesystem::path(ExeDirectory() + L"\\zel_version_probe.dll").string();
  struct Case {
    const char* what;
    json input;
    double version;
  } cases[] = {
      {"no module: this library", json::object(), Packed(7, 0, 4, 0)},
      {"a full path as given", {{"module", absoluteProbe}}, Packed(7, 1, 4, 2)},
      {"a name beside the library", {{"module", "Probe.dll"}}, Packed(7, 1, 4, 2)},
      {"without extension: .dll", {{"module", "Probe"}}, Packed(7, 1, 4, 2)},
      {"without extension: .exe first", {{"module", "Both"}}, Packed(7, 1, 0, 0)},
      {"another extension: .exe first", {{"module", "Both.txt"}}, Packed(7, 1, 0, 0)},
      {"the SDK folder", {{"module", sdkModule}, {"bFromZELSDKFolder", true}}, Packed(4, 5, 0, 0)},
      {"the SDK folder, with extension", {{"module", sdkModule + ".dll"}, {"bFromZELSDKFolder", 1}},
       Packed(4, 5, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json reply = Version(c.input);
    EXPECT_EQ(0, CoreLibrary::Code(reply));
    EXPECT_EQ(c.version, reply.value("version", -1.0));
  }
}

TEST_F(GetVersionPaths, AModuleFoundNowhereAnswersVersion0And3) {
  WriteGlobalConfig(profile, {{"LogLevel", 3}});
  // Destroys the library object made by the set-up and loads the copy again, now with the log
  // level already in the configuration.
  core.emplace(folder.Join(L"ZelSDKCore.dll"));
  ASSERT_TRUE(core->ok());
  for (const json& input : {json({{"module", "Missing"}, {"type", 1}}),
                            // Only in the SDK folder, but asked for beside the library.
                            json({{"module", sdkModule}}),
                            // Only beside the library, but asked for in the SDK folder.
                            json({{"module", "Probe"}, {"bFromZELSDKFolder", true}}),
                            json({{"module", std::filesystem::path(folder.Join(L"none\\Probe.dll")).string()}})}) {
    SCOPED_TRACE(input.dump());
    // Compares the whole reply, so an extra member would fail as well. The version is a plain 0
    // whether one field or the packed whole was asked for.
    EXPECT_EQ(json({{"version", 0}, {"_returnCode", 3}}), Version(input));
  }
  EXPECT_TRUE(LogHas(profile, "GetVersion: module Missing does not exits at"));
}

}  // namespace
}  // namespace zel::test
