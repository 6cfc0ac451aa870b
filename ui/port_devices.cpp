/*
 * Tells the port tree what is known of the machine's COM ports and gathers bursts of device
 * changes into one signal. Describe takes the system's descriptions of the listed ports and marks
 * the rest absent; a listed port the system knows nothing of gets no entry.
 */
#include "ui/port_devices.h"

#include <QTimer>
#include <algorithm>

namespace qor::ui {

QString DeviceDescription(const QString& device, const std::vector<std::pair<const char*, std::string>>& lines) {
  QString text = QStringLiteral("Устройство: %1").arg(device);
  for (const auto& [what, value] : lines) {
    if (!value.empty()) text += QStringLiteral("\n%1: %2").arg(QString::fromUtf8(what), QString::fromStdString(value));
  }
  return text;
}

void PortDevices::DeviceChanged() {
  if (!burst_) {
    burst_ = new QTimer(this);
    burst_->setSingleShot(true);
    burst_->setInterval(300);
    connect(burst_, &QTimer::timeout, this, &PortDevices::changed);
  }
  // A running timer is left alone: restarted by each change, it would not fire while changes kept
  // coming less than 300 ms apart.
  if (!burst_->isActive()) burst_->start();
}

std::map<std::string, PortTreeModel::PortState> PortDevices::Describe(const std::vector<std::string>& ports,
                                                                      const std::vector<std::string>& listed) const {
  std::map<std::string, PortTreeModel::PortState> states = DescribeListed(listed);
  for (const std::string& name : ports) {
    if (std::find(listed.begin(), listed.end(), name) != listed.end()) continue;
    PortTreeModel::PortState& state = states[name];
    state.absent = true;
    state.description = QStringLiteral("Устройство порта отключено; настройки порта сохраняются.");
  }
  return states;
}

}  // namespace qor::ui
