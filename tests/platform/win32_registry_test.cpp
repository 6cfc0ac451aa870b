// The Windows registry backend: the conformance suite over it, each test in a key of its own below
// HKEY_CURRENT_USER (so that no test needs an administrator), and what is Windows' own.
#include "platform/win32_registry.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <atomic>

#include "tests/platform/registry_conformance.h"
#include "tests/support/wine.h"

namespace qor::testing {
namespace {

std::wstring WideAscii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Wine's ntdll names itself.
class Win32Fixture : public RegistryFixture {
 public:
  Win32Fixture() {
    static std::atomic<int> counter{0};
    base_ = "Software\\QorRegistryTests\\" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, WideAscii(base_).c_str());
    HKEY key = nullptr;
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, WideAscii(base_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    backend_ = std::make_unique<Win32RegistryBackend>(Win32RegistryOptions{HKEY_CURRENT_USER, base_});
  }
  ~Win32Fixture() override {
    if (denied_) SetAccess(KEY_ALL_ACCESS);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, WideAscii(base_).c_str());
  }
  RegistryBackend& backend() override { return *backend_; }
  bool ListsInCreationOrder() const override { return !RunningOnWine(); }
  // The key and everything below it become readable only, for everyone, this account included.
  void DenyWrite() override {
    denied_ = true;
    SetAccess(KEY_READ);
  }

 private:
  void SetAccess(DWORD rights) {
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    wchar_t everyone[] = L"EVERYONE";
    access.Trustee.ptstrName = everyone;
    PACL acl = nullptr;
    ASSERT_EQ(::SetEntriesInAclW(1, &access, nullptr, &acl), ERROR_SUCCESS);
    std::wstring name = L"CURRENT_USER\\" + WideAscii(base_);
    const DWORD status = ::SetNamedSecurityInfoW(name.data(), SE_REGISTRY_KEY,
                                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
  }

  std::string base_;
  bool denied_ = false;
  std::unique_ptr<Win32RegistryBackend> backend_;
};

INSTANTIATE_TEST_SUITE_P(Win32Registry, RegistryConformance,
                         ::testing::Values(RegistryFixtureFactory{
                             "Win32Registry", [] { return std::make_unique<Win32Fixture>(); }}),
                         [](const auto& info) { return info.param.name; });

TEST(Win32Registry, NamesAndStringsCrossTheApiAsUtf16) {
  Win32Fixture fixture;
  std::string why;
  auto key = fixture.backend().OpenKey({"Software", "XU", "Таблицы"}, true, why);
  ASSERT_TRUE(key) << why;
  const RegValue text = MakeStringValue("Таблица №1");
  ASSERT_TRUE(key->SetValue("Имя", text, why)) << why;
  EXPECT_EQ(key->QueryValue("имя"), text) << "names are found whatever their case";
  EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"Имя"});
  ASSERT_TRUE(key->Close(why));
}

TEST(Win32Registry, AMissingKeyGivesTheSystemsReason) {
  Win32Fixture fixture;
  std::string why;
  EXPECT_FALSE(fixture.backend().OpenKey({"No", "Such"}, false, why));
  EXPECT_EQ(why.rfind("HKEY_LOCAL_MACHINE\\No\\Such: ", 0), 0u) << why;
  EXPECT_GT(why.size(), std::string("HKEY_LOCAL_MACHINE\\No\\Such: ").size()) << why;
}

}  // namespace
}  // namespace qor::testing
