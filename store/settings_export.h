// The settings key as a file that regedit, `reg import` and fleet tools take: the key with every
// value it holds (the tables, the port records, TablesCount, and values of other programs in that
// key), in regedit's own export form: "Windows Registry Editor Version 5.00", UTF-16LE with a
// byte-order mark, CRLF line ends, binary values wrapped as regedit wraps them. Nothing else of
// the registry goes in. The values come in one fixed order (SettingsOrder), whatever order the
// store lists them in, so that the same settings give the same bytes on Linux and on Windows, and
// on two recorders whose values were made in different orders.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"

namespace qor::store {

// The largest .reg file of the settings key, either way: an import takes no larger file, and
// neither an export nor an import makes a settings key whose export would be larger, so that what
// an import takes can always be exported and imported again. 4096 tables and 256 ports export to
// about 6.6 MiB.
inline constexpr std::size_t kMaxSettingsFileSize = 16u << 20;

// The export's bytes; nothing, with the reason in `why` (Russian), when the key cannot be read or
// its export would be larger than kMaxSettingsFileSize.
std::optional<std::string> ExportSettingsKey(RegistryBackend& backend, std::string& why);

// The export of a settings key that holds `values`, and its size alone.
std::string ExportSettingsValues(const ValueList& values);
std::size_t ExportSize(const ValueList& values);
// What one value adds to that size: ExportSize is ExportSize of no values plus this for each.
std::size_t ExportedValueSize(const std::string& name, const RegValue& value);

// What an export or import says of a settings key whose export would take `size` bytes (with
// `atLeast`: no fewer), more than kMaxSettingsFileSize.
std::string TooLargeToExport(std::size_t size, bool atLeast = false);

}  // namespace qor::store
