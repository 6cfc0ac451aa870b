// What a Windows device instance ID says of a USB serial adapter, and (on Windows) the ports class
// as SetupAPI lists it.
#include <gtest/gtest.h>

#include "platform/com_devices.h"

namespace qor {
namespace {

TEST(ComDevices, AnInstanceIdNamesTheAdapterAndItsOwnSerialNumberOnly) {
  const struct {
    const char* id;
    const char* vendor;
    const char* product;
    const char* serial;
  } cases[] = {
      {"USB\\VID_0403&PID_6001\\A10KZ3TX", "0403", "6001", "A10KZ3TX"},
      {"usb\\vid_0403&pid_6001\\a10kz3tx", "0403", "6001", "a10kz3tx"},  // as the ID spells it
      // Windows makes one up, with '&' in it, for a device without a serial number.
      {"USB\\VID_067B&PID_2303\\5&1A2B3C4D&0&2", "067B", "2303", ""},
      // One interface of a composite device: the serial number is its parent's.
      {"USB\\VID_2341&PID_0043&MI_00\\6&2A3B&0&0000", "2341", "0043", ""},
      {"FTDIBUS\\VID_0403+PID_6001+A10KZ3TXA\\0000", "0403", "6001", "A10KZ3TXA"},
      {"FTDIBUS\\VID_0403+PID_6001\\0000", "0403", "6001", ""},
      {"ACPI\\PNP0501\\1", "", "", ""},                    // a port on the board
      {"USB\\VID_04X3&PID_6001\\A1", "", "", ""},          // not hex
      {"USB\\VID_0403", "", "", ""},                        // no product
      {"ROOT\\XVID_0403&PID_6001\\0000", "", "", ""},       // "VID_" not at a field's start
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const UsbIdentity usb = ParseInstanceId(c.id);
    EXPECT_EQ(usb.vendorId, c.vendor);
    EXPECT_EQ(usb.productId, c.product);
    EXPECT_EQ(usb.serial, c.serial);
  }
}

#ifdef _WIN32
TEST(ComDevices, SetupApiListsOnlyComPorts) {
  std::string why;
  const auto devices = ListComDevices(why);
  ASSERT_TRUE(devices) << why;
  for (const ComDevice& device : *devices) {
    EXPECT_EQ(device.port.rfind("COM", 0), 0u) << device.port;
  }
  std::printf("SetupAPI lists %zu COM port devices\n", devices->size());
}
#endif

}  // namespace
}  // namespace qor
