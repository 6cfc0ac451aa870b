// platform/serial on Windows' own serial API, between two COM ports joined like a null-modem
// cable: QOR_TEST_COM_A is written, QOR_TEST_COM_B is read (under Wine, scripts/test-windows.sh
// maps them to tools/pty_pair's two pseudo-terminals). The line's state as the system reports it,
// raw bytes, exclusive opening, errors that name the device, and closing during a write.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "platform/serial.h"
#include "tests/support/far_end_win32.h"
#include "tests/support/wine.h"

namespace qor::testing {
namespace {

class SerialWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(a_.empty() || b_.empty()) << "QOR_TEST_COM_A and QOR_TEST_COM_B name the two joined ports";
  }

  // Writes all of `data` as the sender does, waiting on the port's event while a piece is in flight.
  void WriteAll(SerialPort& port, const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      std::size_t written = 0;
      std::string why;
      switch (port.WriteSome(data.data() + at, data.size() - at, written, why)) {
        case SerialPort::WriteStatus::kWritten: at += written; break;
        case SerialPort::WriteStatus::kWouldBlock:
          ASSERT_EQ(::WaitForSingleObject(port.writeEvent(), 10000), WAIT_OBJECT_0) << "a piece never ended";
          break;
        case SerialPort::WriteStatus::kFailed: FAIL() << why;
      }
    }
  }

  const std::string a_ = PortName("QOR_TEST_COM_A"), b_ = PortName("QOR_TEST_COM_B");
  const SerialPortRoots roots_;
};

TEST(SerialWin32Dcb, LineSettingsBecomeTheDcb) {
  struct Case {
    SerialLineSettings line;
    BYTE byteSize, parity, stopBits;
  };
  const Case cases[] = {
      {{}, 8, NOPARITY, ONESTOPBIT},  // the sender's own: 9600 8N1
      {{19200, 7, 2, 2, false}, 7, EVENPARITY, TWOSTOPBITS},
      {{115200, 5, 1, 1, false}, 5, ODDPARITY, ONE5STOPBITS},
      {{1200, 6, 0, 0, true}, 6, NOPARITY, ONESTOPBIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.baud);
    DCB dcb;
    std::memset(&dcb, 0xAB, sizeof dcb);  // nothing of what was there may stay
    std::string why;
    ASSERT_TRUE(ApplyLineSettings(c.line, dcb, why)) << why;
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(c.line.baud));
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.Parity, c.parity);
    EXPECT_EQ(dcb.fParity, c.parity != NOPARITY ? 1u : 0u);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fOutxCtsFlow, c.line.flowControl ? 1u : 0u);
    EXPECT_EQ(dcb.fRtsControl, c.line.flowControl ? static_cast<DWORD>(RTS_CONTROL_HANDSHAKE) : RTS_CONTROL_DISABLE);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_FALSE(dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fTXContinueOnXoff || dcb.fOutX || dcb.fInX ||
                 dcb.fErrorChar || dcb.fNull || dcb.fAbortOnError)
        << "no flow control but the one asked for, nothing replaced or dropped";
    EXPECT_EQ(dcb.XonLim | dcb.XoffLim | dcb.XonChar | dcb.XoffChar | dcb.ErrorChar | dcb.EofChar | dcb.EvtChar, 0);
  }
  const std::pair<SerialLineSettings, const char*> refused[] = {
      {{0, 8, 0, 0, false}, "0 бод не поддерживается"},
      {{9600, 9, 0, 0, false}, "9 бит данных не поддерживается"},
      {{9600, 8, 3, 0, false}, "код чётности 3 не поддерживается"},
      {{9600, 8, 0, 3, false}, "код стоп-битов не поддерживается"},
  };
  for (const auto& [line, text] : refused) {
    DCB dcb {};
    std::string why;
    EXPECT_FALSE(ApplyLineSettings(line, dcb, why));
    EXPECT_EQ(why, text);
  }
}

TEST_F(SerialWin32, ThePortTakesTheLine) {
  // A pseudo-terminal keeps 8 data bits without parity whatever is asked; data bits and parity
  // are checked on the DCB above, speed, stop bits and flow control here.
  const SerialLineSettings cases[] = {{}, {19200, 8, 0, 2, false}, {115200, 8, 0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    SerialPort port;
    std::string why;
    ASSERT_TRUE(port.Open(a_, roots_, why)) << why;
    ASSERT_TRUE(port.SetLine(c, why)) << why;
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(::GetCommState(port.handle(), &dcb));
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(c.baud));
    EXPECT_EQ(dcb.StopBits, static_cast<BYTE>(c.stopBits));
    EXPECT_EQ(dcb.fOutxCtsFlow, c.flowControl ? 1u : 0u);
    EXPECT_FALSE(dcb.fOutX || dcb.fInX) << "no XON/XOFF";
    ASSERT_TRUE(port.SetReadsReturnAtOnce(why)) << why;
    COMMTIMEOUTS timeouts {};
    ASSERT_TRUE(::GetCommTimeouts(port.handle(), &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier | timeouts.ReadTotalTimeoutConstant |
                  timeouts.WriteTotalTimeoutMultiplier | timeouts.WriteTotalTimeoutConstant,
              0u)
        << "reads return at once, writes have no time limit";
  }
}

TEST_F(SerialWin32, BytesGoOutRawAndWhole) {
  FarEnd other(b_);
  ASSERT_TRUE(other.ok()) << b_;
  SerialPort port;
  std::string why;
  ASSERT_TRUE(port.Open(a_, roots_, why)) << why;
  ASSERT_TRUE(port.SetLine({}, why)) << why;
  // Every byte value, line ends of both kinds and Ctrl-Z among them, and far more than one piece.
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  data += "\r\n\n\r\x1a";
  std::mt19937 random(7);
  while (data.size() < 300000) data += static_cast<char>(random() & 0xFF);
  std::string got;
  std::thread reader([&] { got = other.Read(data.size()); });
  WriteAll(port, data);
  reader.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the bytes changed on the way";
}

TEST_F(SerialWin32, OpeningIsExclusiveAndErrorsNameTheDevice) {
  SerialPort first, second;
  std::string why;
  ASSERT_TRUE(first.Open(a_, roots_, why)) << why;
  // Windows' serial driver refuses a second opener; Wine lets a device be opened twice whatever
  // the share mode, so there the refusal is Windows' alone to show.
  if (!RunningOnWine()) {
    EXPECT_FALSE(second.Open(a_, roots_, why));
    EXPECT_FALSE(second.IsOpen());
    const std::string device = "\\\\.\\COM" + a_.substr(3);
    EXPECT_EQ(why.rfind(device + ": ", 0), 0u) << why;
    EXPECT_GT(why.size(), device.size() + 2) << "the system's reason follows";
  }

  EXPECT_FALSE(second.Open("COM250", roots_, why));
  EXPECT_EQ(why.rfind("\\\\.\\COM250: ", 0), 0u) << why;
  EXPECT_FALSE(second.Open("lpt1", roots_, why));
  EXPECT_EQ(why, "lpt1: это не имя последовательного порта");
  std::size_t written = 1;
  EXPECT_EQ(second.WriteSome("x", 1, written, why), SerialPort::WriteStatus::kFailed);
  EXPECT_EQ(written, 0u);
}

TEST_F(SerialWin32, ClosingDuringAWriteReturnsAtOnceAndFreesThePort) {
  SerialPort port;
  std::string why;
  ASSERT_TRUE(port.Open(a_, roots_, why)) << why;
  ASSERT_TRUE(port.SetLine({}, why)) << why;
  // Nobody reads the far end: the cable fills, and a piece stays in flight.
  const std::string block(65536, 'x');
  bool stuck = false;
  for (std::size_t total = 0; !stuck && total < (64u << 20);) {
    std::size_t written = 0;
    const auto status = port.WriteSome(block.data(), block.size(), written, why);
    ASSERT_NE(status, SerialPort::WriteStatus::kFailed) << why;
    total += written;
    if (status == SerialPort::WriteStatus::kWouldBlock) {
      stuck = ::WaitForSingleObject(port.writeEvent(), 500) == WAIT_TIMEOUT;
    }
  }
  ASSERT_TRUE(stuck) << "the far end took 64 MiB unread";
  const auto start = std::chrono::steady_clock::now();
  port.Close();
  // Not a speed target: the write in flight is cancelled, so closing does not wait for a reader,
  // nor fall back on its one-second grace for a driver that ignores the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(port.IsOpen());
  SerialPort again;
  EXPECT_TRUE(again.Open(a_, roots_, why)) << why;
  again.Close();
  FarEnd drain(b_);  // empties the cable for the tests after this one
}

}  // namespace
}  // namespace qor::testing
