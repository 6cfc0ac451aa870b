// ComFeeder's command line: the port, the folder, the files, the interval, the pause and the line
// settings; without options the sender does what it always did (com1 at 9600 8N1, check1.txt ...
// check6.txt of the working folder, a file every 5 s, a 10 s pause after the last).
#pragma once

#include <QStringList>
#include <string>

#include "feeder/form1.h"
#include "platform/command_line.h"
#include "platform/program_arguments.h"

namespace qor::feeder {

// The lines --help shows for the options.
extern const char kOptionsHelp[];

// Reads `arguments` (the program's name first) into `options`; what --help, --version or a
// mistake asks for otherwise.
ParsedOptions ParseFeederOptions(const QStringList& arguments, FeederOptions& options);

// "9600,8N1", "115200,7E2", "4800" (8N1 then); nothing for anything else.
std::optional<SerialLineSettings> ParseLineSettings(const QString& text);
// The same form back: "9600 8N1".
QString LineSettingsText(const SerialLineSettings& line);

}  // namespace qor::feeder
