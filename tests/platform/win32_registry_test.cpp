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

// A write that the key's own rights (its DACL) refuse: the cure said is a relaunch with
// administrator rights only where the process has none yet; a key that is not there is asked
// whether it could be made without making it.
TEST(Win32Registry, ARefusedWriteNamesTheCureThatHelps) {
  Win32TestKey key("QorRegistryTests");
  key.DenyWrite();
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "not elevated");
    const auto backend = key.BackendElevated(elevated);
    std::string opened, made;
    EXPECT_FALSE(backend->OpenKey({"Software", "XU"}, true, opened));
    EXPECT_TRUE(backend->AccessDenied());
    EXPECT_FALSE(backend->MayCreateKey({"Software", "XU", "QOR", "SerialCfg"}, made));
    EXPECT_TRUE(backend->AccessDenied());
    for (const std::string& why : {opened, made}) {
      EXPECT_EQ(why.find("запустите программу от имени администратора") != std::string::npos, !elevated) << why;
      EXPECT_EQ(why.find("права этого ключа (DACL) запрещают запись и администратору") != std::string::npos, elevated) << why;
    }
  }
  key.AllowWrite();
  std::string why;
  EXPECT_TRUE(key.BackendElevated(false)->MayCreateKey({"Software", "XU", "QOR", "SerialCfg"}, why)) << why;
  EXPECT_FALSE(key.Read({"Software", "XU"})) << "asking made nothing";
}

}  // namespace
}  // namespace qor::testing
