// Pictures of the installer tools for the documentation, on a made-up machine: a temporary prefix
// whose COM1 is a pseudo-terminal (never a real device) fed with a cash register's CP866 text, and
// device and sysfs folders of its own with two USB adapters (COM2, COM3) and a link to a missing
// one (COM4). Saves into the folder given as argument:
//   port-tree-devices.png   the ports page, an adapter's maker and serial number beside the tree
//   port-monitor.png        the monitor of COM1 after the port's table became the CP866 one
//   line-detect-waiting.png the monitor waiting for a receipt to detect COM1's line
//   line-detect-dialog.png  detection on COM1, whose cash register turned to 4800 baud and prints
//                           a receipt every 6 s
//   inset-preview.png       COM1's last lines in its corner of the test picture
//   code-page-dialog.png    the code page choice, the presets ranked by that text
// Run it on a real display with a window manager (scripts/screenshots.sh runs it under Xvfb).
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/file_registry.h"
#include "store/code_pages.h"
#include "store/port_record.h"
#include "tests/support/cash_register.h"
#include "tests/support/receipts.h"
#include "tools/window_picture.h"
#include "ui/application.h"
#include "ui/code_page_dialog.h"
#include "ui/inset_preview.h"
#include "ui/line_detect_dialog.h"
#include "ui/port_monitor.h"
#include "ui/program.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A USB adapter as the kernel shows it: the node, and sysfs from class/tty/<node>/device up to
// the USB device with its strings.
void Adapter(const fs::path& dev, const fs::path& sys, const std::string& node, int port, const std::string& maker,
             const std::string& product, const std::string& serial) {
  Write(dev / node, "");
  const auto usb = sys / "devices" / "usb1" / ("1-" + std::to_string(port));
  const auto interface = usb / ("1-" + std::to_string(port) + ":1.0");
  fs::create_directories(interface / node);
  Write(usb / "idVendor", "0403\n");
  Write(usb / "manufacturer", maker + "\n");
  Write(usb / "product", product + "\n");
  Write(usb / "serial", serial + "\n");
  fs::create_directories(sys / "class" / "tty" / node);
  fs::create_symlink(interface / node, sys / "class" / "tty" / node / "device");
}

std::string HexList(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += (i ? "," : "") + std::string(buf);
  }
  return out;
}

// Runs the event loop for `ms`.
void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  qor::ui::QorApplication app(argc, argv);
  app.setTitle("QorSerialCfg");
  if (argc < 2) {
    std::fprintf(stderr, "usage: installer_gallery <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);

  const fs::path prefix = fs::temp_directory_path() / ("qor-gallery-" + std::to_string(::getpid()));
  const fs::path dev = prefix / "machine" / "dev", sys = prefix / "machine" / "sys";
  qor::testing::PtyLine line(prefix, 1);  // COM1
  Adapter(dev, sys, "ttyUSB0", 2, "FTDI", "FT232R USB UART", "A10KZ3TX");
  Adapter(dev, sys, "ttyUSB1", 3, "Prolific Technology Inc.", "USB-Serial Controller D", "");
  fs::create_symlink(dev / "ttyUSB5", prefix / "dosdevices" / "com4");

  const auto& cp866 = qor::store::CodePages()[0].table;
  std::uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
  const auto record = [](std::int32_t camera, std::int32_t table, std::int32_t baud, std::int32_t corner) {
    const auto bytes = qor::store::PortRecord{camera, table, baud, 8, 0, 0, corner}.Encode();
    return HexList(bytes.data(), bytes.size());
  };
  Write(prefix / "hklm.reg",
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\xu\\qor]\n\"ChanBNC\"=hex:01,00,00,00\n"
        "\"Channels\"=hex:01,00,00,00,00,00,00,00,01,00,00,00,00,00,00,00,01,00,00,00,00,00,00,00,01,00,00,00,00,00,00,00\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"TablesCount\"=dword:00000002\n"
        "\"Table-1\"=hex:" + HexList(identity, 256) + "\n\"Table-2\"=hex:" + HexList(cp866.data(), 256) + "\n" +
        "\"COM1\"=hex:" + record(0, 1, 9600, 4) + "\n\"COM2\"=hex:" + record(1, 1, 9600, 0) + "\n");

  qor::FileRegistryOptions options;
  options.prefix = prefix;
  options.dev_root = dev;
  options.sys_root = sys;
  qor::FileRegistryBackend backend(options);
  qor::SerialPortRoots roots = qor::RootsInPrefix(prefix);
  roots.dev = dev;
  roots.sys = sys;
  qor::ui::Program program(backend, roots);
  qor::ui::TMainForm* form = program.MainForm.get();
  form->show();

  QTimer::singleShot(500, [&] {
    auto* view = form->PortsView;
    view->expandAll();
    view->setCurrentIndex(view->model()->index(1, 0));  // COM2, the FTDI adapter
    Wait(700);
    qor::tools::SaveWindowPicture(form, folder, "port-tree-devices");

    // COM1's monitor; the cash register prints a receipt, the installer switches COM1 to table 2.
    view->setCurrentIndex(view->model()->index(0, 0));
    form->MonitorBtn->click();
    qor::ui::TPortMonitor* monitor = form->Monitor("COM1");
    if (!monitor) {
      std::fprintf(stderr, "no monitor\n");
      app.exit(1);
      return;
    }
    monitor->move(form->x() + 120, form->y() + 140);
    const std::string receipt =
        "\x8A\x80\x91\x91\x80 \xFC 2\r\n\x95\xAB\xA5\xA1 \xE0\xA6\xA0\xAD\xAE\xA9  1 x 42.00\r\n"
        "\x8C\xAE\xAB\xAE\xAA\xAE 1\xAB  1 x 89.90\r\n\x88\x92\x8E\x83\x8E  131.90\r\n";
    for (int i = 0; i < 2 && line.Write(receipt); ++i) Wait(300);
    auto* table = form->model().ports.port(0)->child(1)->child(0);  // "Таблица" of COM1
    table->set_text("2");
    form->PortsView->viewport()->update();
    monitor->Apply([&] {
      qor::ui::MonitoredLine line = monitor->line();
      line.tableNumber = 2;
      line.table = cp866;
      return line;
    }());
    Wait(700);
    qor::tools::SaveWindowPicture(monitor, folder, "port-monitor");

    // The cash register now sends at 4800 baud, a receipt 2 s from now and then every 6 s: COM1's
    // far end writes what a UART at the speed the monitor sets would take from it, and the monitor
    // waits for the receipt and finds the line.
    std::optional<qor::testing::CashRegister> cash_register;
    cash_register.emplace(line, 4800, qor::testing::UartFraming{},
                          qor::testing::Encode(qor::testing::Receipt(true, 11, 400), qor::testing::Page("CP866")),
                          qor::testing::TrafficPlan{60, 2.0, 6.0, 0, 1.0});
    monitor->StartDetection();
    Wait(1000);
    qor::tools::SaveWindowPicture(monitor, folder, "line-detect-waiting");
    for (int i = 0; i < 100 && monitor->IsDetecting(); ++i) Wait(200);
    if (auto* dialog = monitor->DetectDlg) {
      dialog->move(monitor->x() + 40, monitor->y() + 60);
      Wait(700);
      qor::tools::SaveWindowPicture(dialog, folder, "line-detect-dialog");
      // The monitor reads on at the speed found, the settings as they were: "Применить" would
      // leave them modified, and the program would ask to save them as the gallery ends.
      const qor::SerialLineSettings found = dialog->candidates().front().line;
      dialog->close();
      monitor->Apply([&] {
        qor::ui::MonitoredLine line = monitor->line();
        line.line = found;
        return line;
      }());
    } else {
      std::fprintf(stderr, "no detection: %s\n", monitor->HintLabel->text().toLocal8Bit().constData());
    }
    monitor->ClearBtn->click();
    monitor->ShowInset();
    monitor->Inset->move(form->x() + 200, form->y() + 60);
    Wait(2500);
    qor::tools::SaveWindowPicture(monitor->Inset, folder, "inset-preview");
    cash_register.reset();
    monitor->close();

    // The code page choice with the receipt as its sample.
    form->Page->setCurrentIndex(1);
    Wait(300);
    QTimer::singleShot(0, [&] {
      auto* dialog = form->findChild<qor::ui::TCodePageDlg*>("CodePageDlg");
      dialog->SetSample(std::vector<std::uint8_t>(receipt.begin(), receipt.end()));
      Wait(700);
      qor::tools::SaveWindowPicture(dialog, folder, "code-page-dialog");
      dialog->reject();
    });
    form->CodePageBtn->click();
    app.quit();
  });
  const int code = app.exec();
  fs::remove_all(prefix);
  return code;
}
