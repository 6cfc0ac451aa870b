// Shows each dialog of the configurator and the confirmation box (flags 5) in turn and saves a
// picture of each, window frame included, into the folder given as argument. Run it on a real
// display (scripts/screenshots.sh runs it under Xvfb with a window manager).
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "tools/window_picture.h"
#include "ui/application.h"
#include "ui/qor_messages.h"
#include "ui/value_dialogs.h"

namespace {

QString g_folder;

// Once the next modal window is up and painted, saves it as `name`.png and closes it.
void ShootNextModal(const QString& name) {
  auto* timer = new QTimer;
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, [timer, name] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QTimer::singleShot(700, modal, [modal, name] {
      qor::tools::SaveWindowPicture(modal, g_folder, name);
      modal->close();
    });
  });
  timer->start();
}

}  // namespace

int main(int argc, char** argv) {
  qor::ui::QorApplication app(argc, argv);  // with Qt's Russian texts, as the program has them
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui_gallery <folder>\n");
    return 2;
  }
  g_folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_folder);

  qor::ui::TCamDlg cam;
  qor::ui::TTableDlg table;
  qor::ui::TParamDlg params;
  qor::ui::TWriteVideoDlg corner;
  QTimer::singleShot(0, [&] {
    ShootNextModal("message-box-flags-5");
    qor::ui::ShowMessageForm(0, "Сохранить настройки?", "Предупреждение", 5);
    ShootNextModal("camera-dialog");
    std::string camera = "2";
    cam.SelectCamera(camera, 1, 4);
    ShootNextModal("camera-dialog-no-channels");
    std::string none;
    cam.SelectCamera(none, 0, -1);  // a machine without channel configuration
    ShootNextModal("table-dialog");
    std::string t = "1";
    table.SelectTable(t, 3);
    ShootNextModal("parameters-dialog");
    std::string baud = "9600", bits = "8", parity = "нечет.", stop = "1.5";
    params.SelectParams(baud, bits, parity, stop);
    ShootNextModal("corner-dialog");
    std::string where = "правый-нижний";
    corner.SelectCorner(where);
    app.quit();
  });
  return app.exec();
}
