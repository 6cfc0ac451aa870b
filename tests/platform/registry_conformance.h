// The registry conformance suite: one table of cases per accessor operation, run against any
// backend through a fixture. Instantiate it with INSTANTIATE_TEST_SUITE_P(Backend,
// RegistryConformance, ::testing::Values(RegistryFixtureFactory{...})).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace qor::testing {

class RegistryFixture {
 public:
  virtual ~RegistryFixture() = default;
  // A backend over an empty store.
  virtual RegistryBackend& backend() = 0;
  // From now on this process may not write the store.
  virtual void DenyWrite() = 0;
  // Whether value names are listed in the order the values were created, as Windows lists them
  // (Wine's registry lists them in an order of its own).
  virtual bool ListsInCreationOrder() const { return true; }
};

struct RegistryFixtureFactory {
  std::string name;
  std::function<std::unique_ptr<RegistryFixture>()> make;
};

inline void PrintTo(const RegistryFixtureFactory& factory, std::ostream* os) { *os << factory.name; }

class RegistryConformance : public ::testing::TestWithParam<RegistryFixtureFactory> {
 protected:
  void SetUp() override { fixture_ = GetParam().make(); }
  RegistryBackend& backend() { return fixture_->backend(); }
  // Stores a value of any type directly through the backend.
  void Seed(const KeyPath& path, const std::string& name, const RegValue& value);
  std::optional<RegValue> Stored(const KeyPath& path, const std::string& name);

  std::unique_ptr<RegistryFixture> fixture_;
};

}  // namespace qor::testing
