// The conformance suite over the in-memory backend that the store tests use, so that the suite
// is known to run against more than one backend and the store tests' backend is known to be
// faithful.
#include "tests/platform/registry_conformance.h"
#include "tests/support/memory_registry.h"

namespace qor::testing {
namespace {

class MemoryFixture : public RegistryFixture {
 public:
  RegistryBackend& backend() override { return registry_; }
  void DenyWrite() override { registry_.denied = true; }

 private:
  MemoryRegistry registry_;
};

INSTANTIATE_TEST_SUITE_P(MemoryStore, RegistryConformance,
                         ::testing::Values(RegistryFixtureFactory{
                             "MemoryStore", [] { return std::make_unique<MemoryFixture>(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qor::testing
