// The settings key as a file that regedit, `reg import` and fleet tools take: the key with every
// value it holds (the tables, the port records, TablesCount, and values of other programs in that
// key), in regedit's own export form: "Windows Registry Editor Version 5.00", UTF-16LE with a
// byte-order mark, CRLF line ends, binary values wrapped as regedit wraps them. Nothing else of
// the registry goes in. The values come in one fixed order (InSettingsOrder), whatever order the
// store lists them in, so that the same settings give the same bytes on Linux and on Windows, and
// on two recorders whose values were made in different orders.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"

namespace qor::store {

// The export's bytes; nothing, with the reason in `why` (Russian), when the key cannot be read.
std::optional<std::string> ExportSettingsKey(RegistryBackend& backend, std::string& why);

}  // namespace qor::store
