// What is behind each COM port, for the port tree, and a watch on adapters plugged in and pulled
// out. Each system has a unit of its own: port_devices_linux.cpp reads the machine's device
// folders and sysfs and watches the folders; port_devices_win32.cpp asks SetupAPI and listens
// for Windows' device-change broadcasts on a hidden window of its own.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com_devices.h"
#include "platform/serial_ports.h"
#include "ui/port_tree_model.h"

class QTimer;

namespace qor::ui {

class PortDevices : public QObject {
  Q_OBJECT

 signals:
  // Devices came or went. A burst of changes is said once, shortly after it starts; changes
  // that never stop are still said every so often.
  void changed();

 public:
  explicit PortDevices(QObject* parent = nullptr);
  ~PortDevices() override;

  // Where the devices are found (the Linux folders; Windows asks the system); watching starts
  // here, or starts over.
  void SetRoots(const SerialPortRoots& roots);

  // The state of each of `ports` (the tree's, which holds every port of `listed`) that anything is
  // known of: absent when `listed` (the ports the machine lists now) lacks it, else its device
  // described when the system tells.
  std::map<std::string, PortTreeModel::PortState> Describe(const std::vector<std::string>& ports,
                                                           const std::vector<std::string>& listed) const;

#ifdef _WIN32
  // Where the devices come from; SetupAPI by default, another list for tests.
  using DeviceList = std::function<std::optional<std::vector<ComDevice>>(std::string& why)>;
  void SetDeviceList(DeviceList list);
  // The hidden window that device-change broadcasts reach (an HWND).
  void* window() const;
#endif

  // Device changes come together: the first schedules one `changed`, the rest join it.
  void DeviceChanged();

 private:
  struct System;
  // The descriptions the system gives of the listed ports it knows.
  std::map<std::string, PortTreeModel::PortState> DescribeListed(const std::vector<std::string>& listed) const;

  std::unique_ptr<System> system_;
  QTimer* burst_ = nullptr;
};

// "Устройство: ...", then one line for each of maker, product or USB identity, and serial
// number that is known.
QString DeviceDescription(const QString& device, const std::vector<std::pair<const char*, std::string>>& lines);

}  // namespace qor::ui
