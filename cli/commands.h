// QorSerialCfg's command line beside its window: commands that need no display, for scripts and
// for recorders reached over SSH. Messages are Russian; exit codes are 0 done, 1 refused or
// failed (the store unchanged), 2 a usage error.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <iostream>

#include "platform/command_line.h"
#include "platform/registry.h"
#include "platform/serial_ports.h"

namespace qor::cli {

// The lines --help shows for the commands, and the exit codes.
extern const char kCommandsHelp[];

struct CfgCommand {
  enum Kind { kNone, kExport, kImport, kCheck, kShow, kDetectLine, kCodePage } kind = kNone;
  bool json = false;  // for kShow, kDetectLine and kCodePage: one JSON object instead of lines for people
  QString port;          // for kDetectLine: "COM1"
  double seconds = 10;   // for kDetectLine: how long to listen at most
  bool dryRun = false, force = false, exact = false;  // for kImport
  QString file;  // for kExport: where to, "-" for standard output; for kImport and kCodePage:
                 // what to read, "-" for standard input
  std::filesystem::path path;  // the file `file` names, with the bytes the system gave (not for "-")
};

// The configuration as --show --json gives it, for inventory. Field names are stable:
//   {"configured": true (false: no settings were ever saved or imported here; then no port is
//                        connected and there are no tables),
//    "ports": [{"name": "COM1", "device": "/dev/ttyUSB0" or null, "devicePresent": true,
//               "connected": true, "camera": 1 or null (as the window shows it), "table": 1,
//               "baud": 9600, "dataBits": 8, "parity": "none"|"odd"|"even", "stopBits": 1|1.5|2,
//               "corner": "none"|"leftTop"|"leftBottom"|"rightTop"|"rightBottom"}, ...],
//    "tablesCount": 2,
//    "tables": [{"number": 1, "codePage": "CP866" or null}, ...]}
// A port not connected has name, device, devicePresent and connected only. On Windows device is
// null (the system's own COM port). The ports of the machine's port list come first; after them,
// those stored as connected that the list does not name, with devicePresent false.

// --detect-line --json gives {"port": "COM1", "certain": true (false: the first is not clearly
// ahead in speed, data bits, parity where told and code page where told), "bursts": 1 (receipts
// heard), "seconds": 2.2, "candidates": [{"baud": 9600, "dataBits": 8, "parity": "none"|"odd"|
// "even", "parityTold": true (false: 8 data bits on a port that reports no per-byte errors, a
// pseudo-terminal or Windows, where parity passes unseen), "stopBits": 1, "codePage": "CP866",
// "codePageTold": true (false: the text reads alike in every page), "score": 0.91,
// "sample": "the traffic read so, UTF-8"}, ...], "likelyBaud": 38400 (the speed that the fastest
// receiver's bytes point to, when there is one)}, the most likely first. Where nothing read as
// text but a likely speed is known (a receipt too short to be heard at its own speed), it exits 3
// with no candidates.

// --code-page --json gives {"file": "capture.bin" (or "-"), "bytes": 412, "certain": true (false:
// the first page is not clearly ahead, or the bytes do not tell it), "candidates": [{"codePage":
// "CP866", "title": "CP866 (DOS)", "codePageTold": true (false: no byte above 0x7F, which every
// page reads alike), "pagesAlike": ["MAC-CYRILLIC"] (pages that read every byte alike, yet
// Russian text otherwise), "score": 0.91, "sample": "the bytes read so, UTF-8"}, ...]}, the most
// likely first. The exit codes are --detect-line's: 0 certain, 3 unsure, 1 nothing reads as text.

// Reads `arguments` (the program's name first): kGo without arguments (the window), kCommand with
// `command` filled, or what --help, --version or a mistake asks for.
ParsedOptions ParseCfgCommand(const QStringList& arguments, CfgCommand& command);

// Runs `command` on `backend` (with the serial devices `roots` name, on Linux); gives the exit
// code, having said what went wrong on `err`.
int RunCfgCommand(const CfgCommand& command, RegistryBackend& backend, const SerialPortRoots& roots, std::ostream& out,
                  std::ostream& err);

// After a command printed on the standard output: flushes and closes it, and gives `code`, or 1
// with a line on `err` when what was printed did not all reach its place (a full disk, a file
// size limit, a closed output).
int EndStandardOutput(int code, std::ostream& err);

}  // namespace qor::cli
