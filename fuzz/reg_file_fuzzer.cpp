// libFuzzer target for the .reg parser. Whatever parses must write out as a file that parses to
// the same hive, and that second file must write out unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/reg_hive.h"

namespace {

void Compare(const qor::RegKey& a, const qor::RegKey& b) {
  if (a.values().entries() != b.values().entries() || a.children().size() != b.children().size()) std::abort();
  for (std::size_t i = 0; i < a.children().size(); ++i) {
    if (a.children()[i]->name() != b.children()[i]->name()) std::abort();
    Compare(*a.children()[i], *b.children()[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qor::RegHive hive;
  qor::RegParseError error;
  if (!qor::ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size), hive, error)) {
    if (error.line < 1 || error.message.empty()) std::abort();
    return 0;
  }
  const std::string text = qor::SerializeRegHive(hive);
  qor::RegHive again;
  if (!qor::ParseRegFile(text, again, error)) std::abort();
  Compare(hive.root(), again.root());
  if (qor::SerializeRegHive(again) != text) std::abort();
  return 0;
}
