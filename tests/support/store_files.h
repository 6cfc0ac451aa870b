// Small helpers for tests that build settings stores: file store options kept inside a test's
// folder (Linux), hex lists for .reg text, .reg text in regedit's encoding, and port record bytes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#ifndef _WIN32
#include "platform/file_registry.h"
#endif

namespace qor::testing {

using Bytes = std::vector<std::uint8_t>;

#ifndef _WIN32
// A file store on `prefix` whose device and sysfs folders are empty folders in `scratch`: the
// serial port list is then the file's own, and no device of this machine is looked at.
inline FileRegistryOptions FileStoreIn(const std::filesystem::path& prefix, const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch / "dev");
  FileRegistryOptions options;
  options.prefix = prefix;
  options.dev_root = scratch / "dev";
  options.sys_root = scratch / "sys";
  return options;
}
#endif

// "01,02,ff": bytes as a .reg hex list.
inline std::string Hex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    if (i) out += ',';
    out += buf;
  }
  return out;
}

// .reg text written with LF as regedit writes it: a byte-order mark, UTF-16LE, CRLF.
inline std::string Utf16Le(const std::string& utf8) {
  std::string crlf;
  crlf.reserve(utf8.size() + utf8.size() / 16);
  for (const char c : utf8) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  const std::vector<std::uint8_t> wide = text::Utf8ToUtf16Le(crlf);
  return std::string("\xFF\xFE", 2) + std::string(wide.begin(), wide.end());
}

}  // namespace qor::testing
