// A small program that uses the file store the way the configurator does, for the tests that
// need a second process: one killed mid-save, two writing at once, one run as another user.
//   reg_writer save <prefix> <generation>       one whole save, every value marked with <generation>
//   reg_writer own <prefix> <tag> <count>       <count> saves of one value "<tag>-<i>" each
//   reg_writer open <prefix> <key path>         exit 0 when the key opens (without create)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_registry.h"

namespace {

int Save(qor::RegistryBackend& backend, int generation) {
  qor::Registry reg(backend);
  if (!reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", true)) {
    std::fprintf(stderr, "%s\n", reg.LastError().c_str());
    return 1;
  }
  reg.WriteInteger("TablesCount", generation);
  std::vector<std::uint8_t> table(256, static_cast<std::uint8_t>(generation));
  for (int k = 1; k <= 255; ++k) reg.WriteBinaryData("Table-" + std::to_string(k), table.data(), 256);
  std::vector<std::uint8_t> record(28, static_cast<std::uint8_t>(generation));
  for (int p = 1; p <= 256; ++p) reg.WriteBinaryData("COM" + std::to_string(p), record.data(), 28);
  reg.CloseKey();
  return 0;
}

int Own(qor::RegistryBackend& backend, const std::string& tag, int count) {
  for (int i = 0; i < count; ++i) {
    qor::Registry reg(backend);
    if (!reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", true)) {
      std::fprintf(stderr, "%s\n", reg.LastError().c_str());
      return 1;
    }
    reg.WriteInteger(tag + "-" + std::to_string(i), i);
    reg.CloseKey();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: reg_writer save|own|open <prefix> ...\n");
    return 2;
  }
  qor::FileRegistryOptions options;
  options.prefix = argv[2];
  qor::FileRegistryBackend backend(options);
  try {
    if (!std::strcmp(argv[1], "save")) return Save(backend, std::stoi(argv[3]));
    if (!std::strcmp(argv[1], "own") && argc == 5) return Own(backend, argv[3], std::stoi(argv[4]));
    if (!std::strcmp(argv[1], "open")) {
      qor::Registry reg(backend);
      if (reg.OpenKey(argv[3], false)) return 0;
      std::fprintf(stderr, "%s\n", reg.LastError().c_str());
      return 1;
    }
  } catch (const qor::ERegistryException& e) {
    std::fprintf(stderr, "%s: %s\n", e.what(), e.detail().c_str());
    return 1;
  }
  return 2;
}
