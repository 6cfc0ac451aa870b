// The port tree: one node per serial port, its text the port name. A connected port has four
// group nodes ("Камера", "Таблица", "Параметры", "'Врезка' в изображение") whose children hold
// the settings as texts; a port without children is not connected. The texts are the settings
// while the program runs: the load builds them from records, the save reads records back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/port_record.h"

namespace qor::store {

// A node owns its children; nodes never move, so a view may hold pointers to them.
class TreeNode {
 public:
  explicit TreeNode(std::string text, TreeNode* parent = nullptr) : text_(std::move(text)), parent_(parent) {}
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }
  TreeNode* parent() const { return parent_; }
  std::size_t child_count() const { return children_.size(); }
  bool has_children() const { return !children_.empty(); }
  TreeNode* child(std::size_t i) const { return children_[i].get(); }
  // Position among the parent's children.
  std::size_t row() const;

  TreeNode* AddChild(std::string text);
  void DeleteChildren() { children_.clear(); }

 private:
  std::string text_;
  TreeNode* parent_;
  std::vector<std::unique_ptr<TreeNode>> children_;
};

struct CameraRange {
  std::int32_t firstCamera = 0;
  // Counted in 64 bits: a first camera near the end of the 32-bit range plus the channels would
  // overflow. Below firstCamera, the range is empty.
  std::int64_t lastCamera = -1;
};

class PortTree {
 public:
  PortTree() : root_(std::make_unique<TreeNode>("")) {}
  TreeNode& root() { return *root_; }
  const TreeNode& root() const { return *root_; }
  std::size_t port_count() const { return root_->child_count(); }
  TreeNode* port(std::size_t i) const { return root_->child(i); }
  TreeNode* AddPort(std::string name) { return root_->AddChild(std::move(name)); }

 private:
  std::unique_ptr<TreeNode> root_;  // on the heap, so that the tree moves without moving its nodes
};

// Appends the four groups for `r` below a port node that has no children.
void AddPortSubtree(TreeNode& port, const PortRecord& r);
// A connected port's settings in one line, as the command line says them: "камера 3, таблица 1,
// 19200 бод, 7 бит, чётность чет., стоп-бит 2, врезка правый-верхний" (the camera as shown).
std::string PortSettingsText(std::string_view cameraText, const PortRecord& r);
// A stored record in that form, or "не подключён" for one that stores no camera.
std::string PortRecordText(const PortRecord& r);

// Sets `r.camera` to -1, then overwrites each field that the subtree supplies in a form it
// recognises; every other field keeps what it held.
void ReadPortSubtree(const TreeNode& port, PortRecord& r);

// The record a newly connected port starts from: camera firstCamera - 1 (shown as firstCamera),
// table 1, 9600 baud, 8 data bits, no parity, one stop bit, no inset.
PortRecord NewPortDefaults(const CameraRange& range);

// The connected ports (with a subtree) whose camera text stores as not connected: "0", empty, or
// anything else that gives a negative camera.
std::vector<std::string> PortsStoredAsNotConnected(const PortTree& tree);

// What looks wrong among the connected ports that store a camera, said before a save.
struct PortDoubts {
  struct SharedCamera {
    std::int64_t camera;             // as shown
    std::vector<std::string> ports;  // two or more, in tree order
  };
  struct MissingTable {
    std::string port;
    std::int32_t table;
  };
  struct CameraOutOfRange {
    std::string port;
    std::int64_t camera;  // as shown
  };
  std::vector<SharedCamera> sharedCameras;  // ordered by camera
  std::vector<MissingTable> missingTables;
  std::vector<CameraOutOfRange> camerasOutOfRange;
  bool empty() const { return sharedCameras.empty() && missingTables.empty() && camerasOutOfRange.empty(); }
};

// Cameras that several ports send to, table numbers outside 1..tableCount, and cameras outside
// the recorder's range (not looked at when the range is empty: the recorder's channels are then
// unknown). Ports stored as not connected are left out.
PortDoubts DoubtsBeforeSave(const PortTree& tree, std::size_t tableCount, const CameraRange& range);

// Each doubt as one line, as the window and the command line say it: "камеру 1 выбрали сразу
// несколько портов: COM1, COM2" and so on.
std::vector<std::string> DoubtLines(const PortDoubts& doubts, std::size_t tableCount, const CameraRange& range);

}  // namespace qor::store
