/*
 * Turns port records into a tree of texts and back, and looks for doubtful choices before a save.
 * The tree holds only texts, so writing and reading agree by position: the groups under a port are
 * camera, table, line parameters and overlay, in that order. The checks read each port through the
 * same function that rebuilds a record from the tree, collect what looks wrong, and a last step
 * words it for the user. A port without children has no settings and is passed over by the checks.
 */
#include "store/port_tree.h"

#include <map>

#include <algorithm>

#include "store/labels.h"

namespace qor::store {
namespace {

// The shown camera number is the stored one plus one in 32-bit arithmetic that wraps, so that
// every stored number, the extremes included, shows as a text that converts back to it.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  // Unsigned addition wraps by definition, where signed overflow would be undefined: 2147483647
  // plus 1 gives -2147483648, and adding -1 to that gives 2147483647 back.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

// Found by comparing addresses among the parent's children, so it costs a linear search and stays
// right when siblings change; a root is row 0.
std::size_t TreeNode::row() const {
  if (!parent_) return 0;
  const auto& siblings = parent_->children_;
  const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& n) { return n.get() == this; });
  return static_cast<std::size_t>(it - siblings.begin());
}

TreeNode* TreeNode::AddChild(std::string text) {
  children_.push_back(std::make_unique<TreeNode>(std::move(text), this));
  return children_.back().get();
}

// Appends the groups, so it expects a port without children: called twice, it would leave the old
// groups in front, and those are the ones ReadPortSubtree reads.
void AddPortSubtree(TreeNode& port, const PortRecord& r) {
  port.AddChild(std::string(kCameraGroup))->AddChild(std::to_string(WrappingAdd(r.camera, 1)));
  port.AddChild(std::string(kTableGroup))->AddChild(std::to_string(r.table));
  TreeNode* params = port.AddChild(std::string(kParamsGroup));
  params->AddChild(BaudText(r.baud));
  params->AddChild(std::to_string(r.dataBits));
  params->AddChild(std::string(ParityText(r.parity)));
  params->AddChild(std::string(StopBitsText(r.stopBits)));
  TreeNode* overlay = port.AddChild(std::string(kOverlayGroup));
  // A corner without a text leaves the group empty, and reading the tree back then keeps the
  // corner the caller's record already had.
  if (const auto text = OverlayText(r.overlayCorner)) overlay->AddChild(std::string(*text));
}

std::string PortSettingsText(std::string_view cameraText, const PortRecord& r) {
  const auto corner = OverlayText(r.overlayCorner);
  return "камера " + std::string(cameraText) + ", таблица " + std::to_string(r.table) + ", " + std::to_string(r.baud) +
         " бод, " + std::to_string(r.dataBits) + " бит, чётность " + std::string(ParityText(r.parity)) + ", стоп-бит " +
         std::string(StopBitsText(r.stopBits)) + ", врезка " + std::string(corner ? *corner : "?");
}

std::string PortRecordText(const PortRecord& r) {
  if (r.camera < 0) return "не подключён";
  return PortSettingsText(std::to_string(WrappingAdd(r.camera, 1)), r);
}

// Only the camera is reset first. Any other field whose text is missing or doesn't convert keeps
// the value `r` came with, so the caller must fill `r` with the defaults it wants.
void ReadPortSubtree(const TreeNode& port, PortRecord& r) {
  r.camera = -1;
  const auto group = [&](std::size_t i) { return i < port.child_count() ? port.child(i) : nullptr; };
  const auto value = [](const TreeNode* g, std::size_t i) -> const std::string* {
    return g && i < g->child_count() ? &g->child(i)->text() : nullptr;
  };
  const auto number = [](const std::string* text) { return text ? StrToInt(*text) : std::nullopt; };

  if (const auto camera = number(value(group(0), 0))) {
    // A shown "1" is stored as 0, and a shown "0" as -1, which counts as not connected.
    r.camera = WrappingAdd(*camera, -1);
  }
  if (const auto table = number(value(group(1), 0))) r.table = *table;
  const TreeNode* params = group(2);
  if (const auto baud = number(value(params, 0))) r.baud = *baud;
  if (const auto bits = number(value(params, 1))) r.dataBits = *bits;
  if (const std::string* text = value(params, 2)) {
    if (const auto code = ParityCode(*text)) r.parity = *code;
  }
  if (const std::string* text = value(params, 3)) {
    if (const auto code = StopBitsCode(*text)) r.stopBits = *code;
  }
  if (const std::string* text = value(group(3), 0)) {
    if (const auto code = OverlayCode(*text)) r.overlayCorner = *code;
  }
}

// Starts at the first camera of the range, stored one lower than shown: a first camera of 1 gives
// 0. Stop bits are one here, unlike in kLoadDefaults.
PortRecord NewPortDefaults(const CameraRange& range) {
  PortRecord r{};
  r.camera = WrappingAdd(range.firstCamera, -1);
  r.table = 1;
  r.baud = 9600;
  r.dataBits = 8;
  r.parity = 0;
  r.stopBits = 0;
  r.overlayCorner = 0;
  return r;
}

std::vector<std::string> PortsStoredAsNotConnected(const PortTree& tree) {
  std::vector<std::string> ports;
  for (std::size_t i = 0; i < tree.port_count(); ++i) {
    const TreeNode& port = *tree.port(i);
    if (!port.has_children()) continue;
    PortRecord record{};
    ReadPortSubtree(port, record);
    if (record.camera < 0) ports.push_back(port.text());
  }
  return ports;
}

PortDoubts DoubtsBeforeSave(const PortTree& tree, std::size_t tableCount, const CameraRange& range) {
  PortDoubts doubts;
  std::map<std::int64_t, std::vector<std::string>> by_camera;
  for (std::size_t i = 0; i < tree.port_count(); ++i) {
    const TreeNode& port = *tree.port(i);
    if (!port.has_children()) continue;
    PortRecord record{};
    ReadPortSubtree(port, record);
    if (record.camera < 0) continue;  // stored as not connected
    // Widened before adding, so the largest stored camera counts as 2147483648 here instead of
    // wrapping to a negative number as its text in the tree does.
    const std::int64_t shown = std::int64_t{record.camera} + 1;
    by_camera[shown].push_back(port.text());
    // The test for less than 1 comes first, so a negative number never reaches the unsigned cast.
    // With 3 tables, 0 and 4 are doubtful, 3 is not.
    if (record.table < 1 || static_cast<std::uint64_t>(record.table) > tableCount) {
      doubts.missingTables.push_back({port.text(), record.table});
    }
    // A range whose last camera is below its first turns this check off.
    if (range.lastCamera >= range.firstCamera && (shown < range.firstCamera || shown > range.lastCamera)) {
      doubts.camerasOutOfRange.push_back({port.text(), shown});
    }
  }
  // The map is sorted, so shared cameras come out by ascending number, each with its ports in tree
  // order.
  for (auto& [camera, ports] : by_camera) {
    if (ports.size() > 1) doubts.sharedCameras.push_back({camera, std::move(ports)});
  }
  return doubts;
}

// Gives one line per doubt, and an empty list when there are none.
std::vector<std::string> DoubtLines(const PortDoubts& doubts, std::size_t tableCount, const CameraRange& range) {
  std::vector<std::string> lines;
  for (const auto& shared : doubts.sharedCameras) {
    std::string ports;
    for (const auto& port : shared.ports) ports += (ports.empty() ? "" : ", ") + port;
    lines.push_back("камеру " + std::to_string(shared.camera) + " выбрали сразу несколько портов: " + ports);
  }
  for (const auto& missing : doubts.missingTables) {
    lines.push_back("у порта " + missing.port + " выбрана таблица " + std::to_string(missing.table) + ", а таблиц всего " +
                    std::to_string(tableCount));
  }
  for (const auto& outside : doubts.camerasOutOfRange) {
    lines.push_back("у порта " + outside.port + " камера " + std::to_string(outside.camera) + ", а у регистратора камеры с " +
                    std::to_string(range.firstCamera) + " по " + std::to_string(range.lastCamera));
  }
  return lines;
}

}  // namespace qor::store
