// The two COM ports the Windows tests write and read on, joined like a null-modem cable:
// QOR_TEST_COM_A is written, QOR_TEST_COM_B is read (scripts/test-windows.sh maps them under Wine
// to tools/pty_pair's two pseudo-terminals).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace qor::testing {

inline std::string PortName(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? value : "";
}

// The far end of the cable, opened plainly (no overlapped I/O): a read waits up to `wait_ms` for
// a byte.
class FarEnd {
 public:
  explicit FarEnd(const std::string& name, DWORD wait_ms = 200) {
    handle_ = ::CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    COMMTIMEOUTS timeouts {MAXDWORD, MAXDWORD, wait_ms, 0, 0};
    if (ok()) ::SetCommTimeouts(handle_, &timeouts);
    Read(SIZE_MAX, 1);  // what an earlier test left on the line
  }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;
  ~FarEnd() {
    if (ok()) ::CloseHandle(handle_);
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Sends `bytes` as a device on the line would; whether they all went.
  bool Write(const std::string& bytes) {
    DWORD n = 0;
    return ok() && ::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  }

  // Reads until `want` bytes are in or `quiet_reads` reads in a row bring nothing.
  std::string Read(std::size_t want, int quiet_reads = 10) {
    std::string got;
    char buffer[65536];
    int quiet = 0;
    while (ok() && got.size() < want && quiet < quiet_reads) {
      DWORD n = 0;
      if (!::ReadFile(handle_, buffer, static_cast<DWORD>(std::min(sizeof buffer, want - got.size())), &n, nullptr)) break;
      quiet = n == 0 ? quiet + 1 : 0;
      got.append(buffer, n);
    }
    return got;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace qor::testing
