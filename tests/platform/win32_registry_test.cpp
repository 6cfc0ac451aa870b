// The Windows registry backend: the conformance suite over it, each test in a key of its own below
// HKEY_CURRENT_USER (so that no test needs an administrator), and what is Windows' own.
#include "platform/win32_registry.h"

#include <gtest/gtest.h>

#include "tests/platform/registry_conformance.h"
#include "tests/support/win32_test_key.h"
#include "tests/support/wine.h"

namespace qor::testing {
namespace {

class Win32Fixture : public RegistryFixture {
 public:
  RegistryBackend& backend() override { return key_.backend(); }
  bool ListsInCreationOrder() const override { return !RunningOnWine(); }  // Wine lists values by name
  void DenyWrite() override { key_.DenyWrite(); }

 private:
  Win32TestKey key_{"QorRegistryTests"};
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
