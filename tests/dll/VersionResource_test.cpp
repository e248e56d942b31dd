// The public header's version macros against the version resource of the loaded DLL.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ZelSDKCore.h"
#include "tests/dll/CoreLibrary.h"

namespace zel::test {
namespace {

TEST(VersionResource, EqualsTheHeaderMacros) {
  HMODULE module = LoadLibraryW(BuiltLibraryPath().c_str());
  ASSERT_NE(nullptr, module);
  wchar_t path[MAX_PATH * 2] = {};
  ASSERT_NE(0u, GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path))));
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_NE(0u, size);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length));
  ASSERT_NE(nullptr, info);
  for (DWORD ms : {info->dwFileVersionMS, info->dwProductVersionMS}) {
    EXPECT_EQ(ZELSDK_VERSION_MAJOR, HIWORD(ms));
    EXPECT_EQ(ZELSDK_VERSION_MINOR, LOWORD(ms));
  }
  for (DWORD ls : {info->dwFileVersionLS, info->dwProductVersionLS}) {
    EXPECT_EQ(ZELSDK_VERSION_BUILD, HIWORD(ls));
    EXPECT_EQ(ZELSDK_VERSION_REVISION, LOWORD(ls));
  }
  // The text of the resource says the same.
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion",
                             reinterpret_cast<void**>(&text), &length));
  const std::wstring expected = std::to_wstring(ZELSDK_VERSION_MAJOR) + L"." +
                                std::to_wstring(ZELSDK_VERSION_MINOR) + L"." +
                                std::to_wstring(ZELSDK_VERSION_BUILD) + L"." +
                                std::to_wstring(ZELSDK_VERSION_REVISION);
  EXPECT_EQ(expected, std::wstring(text));
  FreeLibrary(module);
}

}  // namespace
}  // namespace zel::test
