// --show: the ports and tables as the window shows them, for people or, with --json, for inventory.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command_parts.h"
#include "platform/com_devices.h"
#include "platform/text.h"
#include "store/code_pages.h"
#include "store/labels.h"
#include "store/port_tree.h"
#include "store/recode_table.h"
#include "store/settings.h"
#include "store/settings_check.h"

namespace qor::cli {

namespace {

struct ShownPort {
  std::string name;
  std::optional<std::string> device;
  bool present = true;
  bool connected = false;
  std::optional<std::int32_t> camera;  // as the window shows it
  std::string cameraText;
  store::PortRecord record;
  bool unlisted = false;  // stored, but the machine's port list does not name it
};

// Where each port leads on Linux, and whether a device is there; on Windows, the system's own COM
// ports have no device file to name.
void FindDevices(std::vector<ShownPort>& ports, const SerialPortRoots& roots) {
#ifndef _WIN32
  const auto routes = ResolveComPorts(roots);
  for (ShownPort& port : ports) {
    if (port.unlisted) continue;  // no link, no device
    const auto route = routes.find(port.name);
    port.present = route != routes.end() && DescribeSerialDevice(route->second.target, roots).present;
    if (route != routes.end()) port.device = route->second.target;
  }
#else
  static_cast<void>(ports);
  static_cast<void>(roots);
#endif
}

// The ports as the window shows them, then those stored as connected that this machine's port list
// does not name (their device is missing, as --check says).
std::vector<ShownPort> ShownPorts(const store::SettingsModel& model, const ValueList& stored, RegistryBackend& backend,
                                  const SerialPortRoots& roots) {
  std::vector<ShownPort> ports;
  const auto add = [&ports](const store::TreeNode& node) {
    ShownPort& port = ports.emplace_back();
    port.name = node.text();
    port.connected = node.has_children();
    if (port.connected) {
      store::ReadPortSubtree(node, port.record);
      const store::TreeNode* group = node.child_count() > 0 ? node.child(0) : nullptr;
      port.cameraText = group && group->child_count() > 0 ? group->child(0)->text() : std::string();
      port.camera = store::StrToInt(port.cameraText);
    }
    return &port;
  };
  std::set<std::string> listed;
  for (std::size_t i = 0; i < model.ports.port_count(); ++i) {
    listed.insert(text::FoldCase(add(*model.ports.port(i))->name));
  }
  // Those the list does not name, as the window would show them if it did.
  store::PortTree unlisted;
  for (const auto* entry : store::SettingsOrder(stored)) {
    const std::string& name = entry->first;
    if (store::RoleOf(name).kind != store::SettingsValueRole::kPort || listed.contains(text::FoldCase(name))) continue;
    const store::PortRecord record = store::StoredPortRecord(backend, name);
    if (record.camera < 0) continue;  // stored as not connected
    store::TreeNode* node = unlisted.AddPort(name);
    store::AddPortSubtree(*node, record);
    ShownPort* port = add(*node);
    port->unlisted = true;
    port->present = false;
  }
  FindDevices(ports, roots);
  return ports;
}

// A name or path for the JSON: its characters as they are, an unpaired surrogate kept from the
// registry as itself (the JSON then has "\ud800"), and a byte that is no UTF-8 as its code, as
// the text output shows it ("\xff"), so that two different names never read alike.
QString JsonText(std::string_view bytes) {
  QString out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (const auto surrogate = text::KeptSurrogateAt(bytes, pos)) {
      out += QChar(*surrogate);
      pos += 3;
      continue;
    }
    const std::size_t start = pos;
    bool malformed = false;
    text::NextCodePoint(bytes, pos, &malformed);
    out += malformed ? QString::fromStdString(text::Printable(bytes.substr(start, 1)))
                     : QString::fromUtf8(bytes.data() + start, static_cast<qsizetype>(pos - start));
  }
  return out;
}

// A machine whose settings were never saved: its ports, none connected.
std::vector<ShownPort> UnconfiguredPorts(RegistryBackend& backend, const SerialPortRoots& roots) {
  std::vector<ShownPort> ports;
  for (const std::string& name : store::CurrentPortList(backend).value_or(std::vector<std::string>{})) {
    ShownPort port;
    port.name = name;
    ports.push_back(std::move(port));
  }
  FindDevices(ports, roots);
  return ports;
}

}  // namespace

int Show(RegistryBackend& backend, const SerialPortRoots& roots, bool json, std::ostream& out, std::ostream& err) {
  std::string why;
  bool missing = false;
  const std::optional<ValueList> stored = store::ReadStoredSettings(backend, why, &missing);  // the load would make a missing key
  if (!stored && !missing) {
    err << "QorSerialCfg: " << text::Printable(why) << '\n';
    return 1;
  }
  store::SettingsModel model;
  std::vector<ShownPort> ports;
  if (stored) {
    store::StartupLoad(backend, store::kDefaultTableFile, model);
    ports = ShownPorts(model, *stored, backend, roots);
  } else {
    ports = UnconfiguredPorts(backend, roots);
  }
  static const char* const kCorners[] = {"none", "leftTop", "leftBottom", "rightTop", "rightBottom"};
  if (json) {
    QJsonArray port_list;
    for (const ShownPort& port : ports) {
      QJsonObject o;
      o["name"] = JsonText(port.name);
      o["device"] = port.device ? QJsonValue(JsonText(*port.device)) : QJsonValue();
      o["devicePresent"] = port.present;
      o["connected"] = port.connected;
      if (port.connected) {
        const store::PortRecord& r = port.record;
        o["camera"] = port.camera ? QJsonValue(static_cast<double>(*port.camera)) : QJsonValue();
        o["table"] = r.table;
        o["baud"] = r.baud;
        o["dataBits"] = r.dataBits;
        o["parity"] = r.parity >= 0 && r.parity <= 2 ? QJsonValue(kParityNames[r.parity]) : QJsonValue();
        o["stopBits"] = r.stopBits == 0 ? QJsonValue(1) : r.stopBits == 1 ? QJsonValue(1.5) : r.stopBits == 2 ? QJsonValue(2) : QJsonValue();
        o["corner"] = r.overlayCorner >= 0 && r.overlayCorner <= 4 ? QJsonValue(kCorners[r.overlayCorner]) : QJsonValue();
      }
      port_list.append(o);
    }
    QJsonArray tables;
    for (std::size_t k = 0; k < model.tables.size(); ++k) {
      const store::CodePage* page = store::PresetOf(model.tables[k].table);
      QJsonObject t;
      t["number"] = static_cast<int>(k + 1);
      t["codePage"] = page ? QJsonValue(QString::fromUtf8(page->iconvName.data(), static_cast<qsizetype>(page->iconvName.size())))
                           : QJsonValue();
      tables.append(t);
    }
    // What --check finds, so that an inventory flags a recorder whose settings are in conflict.
    QJsonArray remarks;
    if (stored) {
      for (const std::string& line : store::CheckLoadedSettings(backend, model, *stored, roots)) {
        remarks.append(QString::fromStdString(line));
      }
    }
    QJsonObject all;
    all["configured"] = stored.has_value();
    all["remarks"] = remarks;
    all["ports"] = port_list;
    all["tablesCount"] = static_cast<int>(model.tables.size());
    all["tables"] = tables;
    out << QJsonDocument(all).toJson(QJsonDocument::Indented).toStdString();
    return 0;
  }
  if (!stored) out << kNoSettingsYet << '\n';
  for (const ShownPort& port : ports) {
    out << text::Printable(port.name) << ": ";
    if (port.connected) {
      out << "подключён, " << store::PortSettingsText(port.cameraText, port.record);
    } else {
      out << "не подключён";
    }
    if (port.unlisted) {
      out << "; такого порта на этом компьютере нет";
    } else if (port.device) {
      out << "; " << (port.present ? "устройство " : "устройства нет: ") << text::Printable(*port.device);
    }
    out << '\n';
  }
  out << "Таблиц: " << model.tables.size() << '\n';
  for (std::size_t k = 0; k < model.tables.size(); ++k) {
    const store::CodePage* page = store::PresetOf(model.tables[k].table);
    out << "таблица " << k + 1 << ": " << (page ? std::string(page->title) : std::string("своя, ни с одной кодовой страницей не совпадает")) << '\n';
  }
  return 0;
}

}  // namespace qor::cli
