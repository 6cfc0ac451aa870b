// Windows: the devices behind the COM ports come from SetupAPI; plugging in and pulling out reach
// a hidden top-level window of this unit's own as WM_DEVICECHANGE: the ports broadcast that every
// top-level window gets, and the COM port interface notifications registered for it.
#include <windows.h>
// After windows.h: the broadcast structures.
#include <dbt.h>

#include "ui/port_devices.h"

namespace qor::ui {
namespace {

constexpr wchar_t kWindowClass[] = L"QorSerialCfgDeviceChanges";
// The device interface that serial port drivers register their ports under (its header is the
// driver kit's).
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

LRESULT CALLBACK DeviceWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DEVICECHANGE &&
      (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE || wparam == DBT_DEVNODES_CHANGED)) {
    if (auto* devices = reinterpret_cast<PortDevices*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) devices->DeviceChanged();
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

struct PortDevices::System {
  HWND window = nullptr;
  HDEVNOTIFY notification = nullptr;
  DeviceList list = [](std::string& why) { return ListComDevices(why); };
};

PortDevices::PortDevices(QObject* parent) : QObject(parent), system_(std::make_unique<System>()) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DeviceWindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassW(&window_class);  // fails harmlessly when a second instance registers it again
  // Top-level and never shown: a message-only window would miss the broadcasts.
  system_->window = ::CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!system_->window) return;  // no notifications; the tree is read at start all the same
  ::SetWindowLongPtrW(system_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kComPortInterface;
  system_->notification = ::RegisterDeviceNotificationW(system_->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

PortDevices::~PortDevices() {
  if (system_->notification) ::UnregisterDeviceNotification(system_->notification);
  if (system_->window) {
    ::SetWindowLongPtrW(system_->window, GWLP_USERDATA, 0);
    ::DestroyWindow(system_->window);
  }
}

void PortDevices::SetRoots(const SerialPortRoots&) {}  // Windows tells where the devices are

void PortDevices::SetDeviceList(DeviceList list) { system_->list = std::move(list); }

void* PortDevices::window() const { return system_->window; }

std::map<std::string, PortTreeModel::PortState> PortDevices::DescribeListed(const std::vector<std::string>& listed) const {
  std::map<std::string, PortTreeModel::PortState> states;
  std::string why;
  const auto devices = system_->list(why);
  if (!devices) return states;  // nothing known of the devices: the ports show without
  for (const ComDevice& device : *devices) {
    if (std::find(listed.begin(), listed.end(), device.port) == listed.end()) continue;
    std::string usb;
    if (!device.usb.vendorId.empty()) usb = "VID_" + device.usb.vendorId + ", PID_" + device.usb.productId;
    states[device.port].description =
        DeviceDescription(QString::fromStdString(device.friendlyName.empty() ? device.port : device.friendlyName),
                          {{"Изготовитель", device.maker}, {"USB", usb}, {"Серийный номер", device.usb.serial}});
  }
  return states;
}

}  // namespace qor::ui
