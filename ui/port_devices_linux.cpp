// Linux: a COM port is a link in the prefix's dosdevices folder (or a name the machine lists); its
// device is described from sysfs. The device folders, and those above them, are watched, so that
// adapters plugged in and pulled out are seen.
#include <QFileSystemWatcher>
#include <QStringList>
#include <algorithm>
#include <filesystem>

#include "ui/port_devices.h"

namespace qor::ui {

struct PortDevices::System {
  SerialPortRoots roots;
  QFileSystemWatcher* watch = nullptr;

  // Each folder and the one above it: a folder removed drops out of the watch, and its return (or
  // its first making) is seen from above.
  void WatchFolders() {
    QStringList wanted;
    for (const auto& folder : {roots.dev, roots.dosdevices}) {
      if (folder.empty()) continue;
      std::error_code ec;
      if (std::filesystem::is_directory(folder, ec)) wanted << QString::fromStdString(folder.string());
      // Above the name, and above where a link of that name leads.
      for (const auto& above : {folder.parent_path(), std::filesystem::weakly_canonical(folder, ec).parent_path()}) {
        if (!above.empty() && std::filesystem::is_directory(above, ec)) wanted << QString::fromStdString(above.string());
      }
    }
    wanted.removeDuplicates();
    const QStringList watched = watch->directories();
    for (const QString& path : wanted) {
      if (!watched.contains(path)) watch->addPath(path);
    }
  }
};

PortDevices::PortDevices(QObject* parent) : QObject(parent), system_(std::make_unique<System>()) {
  system_->watch = new QFileSystemWatcher(this);
  connect(system_->watch, &QFileSystemWatcher::directoryChanged, this, [this] {
    system_->WatchFolders();  // a folder made, or made again, since is watched from now on
    DeviceChanged();
  });
}

PortDevices::~PortDevices() = default;

void PortDevices::SetRoots(const SerialPortRoots& roots) {
  system_->roots = roots;
  if (!system_->watch->directories().isEmpty()) system_->watch->removePaths(system_->watch->directories());
  system_->WatchFolders();
}

std::map<std::string, PortTreeModel::PortState> PortDevices::DescribeListed(const std::vector<std::string>& listed) const {
  std::map<std::string, PortTreeModel::PortState> states;
  // Where each port leads, by the same rule as every program that opens it.
  for (const auto& [name, route] : ResolveComPorts(system_->roots)) {
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) continue;
    const SerialDeviceInfo info = DescribeSerialDevice(route.target, system_->roots);
    PortTreeModel::PortState& state = states[name];
    const QString path = QString::fromStdString(info.target);
    if (!info.present) {
      state.absent = true;
      state.description = QStringLiteral("Нет устройства: порт ведёт на %1, а его нет.").arg(path);
    } else {
      state.description =
          DeviceDescription(path, {{"Изготовитель", info.maker}, {"Изделие", info.product}, {"Серийный номер", info.serial}});
    }
  }
  return states;
}

}  // namespace qor::ui
