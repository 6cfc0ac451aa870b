// SetupAPI's ports class: each present device with a "PortName" of the form COMn, its friendly
// name and maker, and the USB device above it (found by walking up the device tree).
#include <windows.h>
// The order matters: SetupAPI's and the configuration manager's headers need windows.h first.
#include <cfgmgr32.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <cwchar>

#include "platform/com_devices.h"
#include "platform/serial.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace qor {
namespace {

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[512];
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr) ||
      type != REG_SZ) {
    return {};
  }
  buffer[std::size(buffer) - 1] = L'\0';
  return text::Narrow(buffer, std::wcslen(buffer));
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD type = 0, size = sizeof name - sizeof(wchar_t);
  const LSTATUS status = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  name[std::size(name) - 1] = L'\0';
  return text::Narrow(name, std::wcslen(name));
}

std::string InstanceId(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return text::Narrow(id, std::wcslen(id));
}

}  // namespace

std::optional<std::vector<ComDevice>> ListComDevices(std::string& why) {
  const HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    why = "SetupAPI: " + Win32ErrorText(::GetLastError());
    return std::nullopt;
  }
  std::vector<ComDevice> devices;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    ComDevice com;
    const auto number = ComNumber(PortName(set, device));
    if (!number) continue;  // printer ports are in the same class
    com.port = "COM" + std::to_string(*number);
    com.friendlyName = Property(set, device, SPDRP_FRIENDLYNAME);
    com.maker = Property(set, device, SPDRP_MFG);
    com.instanceId = InstanceId(device.DevInst);
    com.usb = ParseInstanceId(com.instanceId);
    // Up the tree to the USB device itself, whose ID holds the serial number (a port's own ID may
    // be a driver's, or one interface of a composite device).
    DEVINST node = device.DevInst;
    for (int up = 0; up < 4; ++up) {
      DEVINST parent = 0;
      if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
      node = parent;
      const std::string id = InstanceId(node);
      if (id.rfind("USB\\", 0) != 0) continue;
      const UsbIdentity usb = ParseInstanceId(id);
      if (usb.vendorId.empty()) continue;
      if (!usb.serial.empty() || com.usb.vendorId.empty()) {  // the USB device's own serial number wins
        com.usb = usb;
        com.instanceId = id;
      }
      if (id.find("&MI_") == std::string::npos) break;  // the device, not one of its interfaces
    }
    devices.push_back(std::move(com));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return devices;
}

}  // namespace qor
