// What both programs do around making their application object: a display that is named but does
// not answer ends the program with one Russian line and exit code 1, as a missing display does,
// instead of the window system's abort; and a file size limit fails a write (EFBIG, said as an
// error) instead of killing the program with SIGXFSZ. Header-only: the programs have Qt, the
// platform library does not.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace qor {

class GuiStart {
 public:
  // Before the application object is made.
  explicit GuiStart(const char* program) {
#ifndef _WIN32
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    program_ = program;
    held_.clear();
    previous_ = qInstallMessageHandler(&GuiStart::Handle);
  }
  GuiStart(const GuiStart&) = delete;
  GuiStart& operator=(const GuiStart&) = delete;
  // Once the application object is made: Qt's messages go where they went before, those of the
  // start among them.
  ~GuiStart() {
    qInstallMessageHandler(previous_);
    for (const auto& [type, text] : held_) {
      if (previous_) previous_(type, QMessageLogContext(), text);
    }
    held_.clear();
  }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
      held_.emplace_back(type, text);  // said only if the start goes on
      return;
    }
    static_cast<void>(context);
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "%s: графический дисплей%s%s не отвечает, окно открыть негде\n", program_,
                 display && *display ? " " : "", display && *display ? display : "");
    std::fflush(stderr);
    std::_Exit(1);
  }

  static inline const char* program_ = "";
  static inline QtMessageHandler previous_ = nullptr;
  static inline std::vector<std::pair<QtMsgType, QString>> held_;
};

}  // namespace qor
