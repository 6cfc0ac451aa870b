// What the commands share among their files: each command has a file of its own, and
// RunCfgCommand (run.cpp) picks one.
#pragma once

#include <cstdint>
#include <iostream>
#include <span>
#include <string>

#include "cli/commands.h"

namespace qor::cli {

// What the commands say on a machine whose settings were never saved or imported.
extern const char kNoSettingsYet[];
extern const char kHowToMakeSettings[];

// The JSON names of the parity codes (0, 1, 2).
extern const char* const kParityNames[3];

// --show, with --json or without (show.cpp).
int Show(RegistryBackend& backend, const SerialPortRoots& roots, bool json, std::ostream& out, std::ostream& err);

// --import (import.cpp).
int Import(const CfgCommand& command, RegistryBackend& backend, std::ostream& out, std::ostream& err);

// Reads standard input, as much as `buffer` holds, as bytes (import.cpp). An input set
// non-blocking (a pipe whose writer is late) is waited for, not taken as failed.
bool ReadStandardInput(std::span<std::uint8_t> buffer, std::size_t& length, std::string& why);

// --code-page (code_page.cpp).
int CodePage(const CfgCommand& command, std::ostream& out, std::ostream& err);

// --detect-line (detect_line.cpp).
int DetectLine(const CfgCommand& command, const SerialPortRoots& roots, std::ostream& out, std::ostream& err);

}  // namespace qor::cli
