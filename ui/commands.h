// QorSerialCfg's command line beside its window: commands that need no display, for scripts and
// for recorders reached over SSH. Messages are Russian; exit codes are 0 done, 1 refused or
// failed (the store unchanged), 2 a usage error.
#pragma once

#include <QString>
#include <QStringList>
#include <iostream>

#include "platform/command_line.h"
#include "platform/registry.h"
#include "platform/serial_ports.h"

namespace qor::ui {

// The lines --help shows for the commands, and the exit codes.
extern const char kCommandsHelp[];

struct CfgCommand {
  enum Kind { kNone, kExport, kCheck } kind = kNone;
  QString file;  // for kExport: where to, "-" for standard output
};

// Reads `arguments` (the program's name first): kGo without arguments (the window), kCommand with
// `command` filled, or what --help, --version or a mistake asks for.
ParsedOptions ParseCfgCommand(const QStringList& arguments, CfgCommand& command);

// Runs `command` on `backend` (with the serial devices `roots` name, on Linux); gives the exit
// code, having said what went wrong on `err`.
int RunCfgCommand(const CfgCommand& command, RegistryBackend& backend, const SerialPortRoots& roots, std::ostream& out,
                  std::ostream& err);

}  // namespace qor::ui
