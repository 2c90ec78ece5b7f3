// The names of the system's serial ports.
//
// Windows: the string data of the values under HKEY_LOCAL_MACHINE
// HARDWARE\DEVICEMAP\SERIALCOMM, in the order in which the registry enumerates them
// (for example COM1, COM3). A value whose data is empty or is not a string is left
// out. A missing key gives an empty list and no error; any other failure gives
// "Could not enumerate serial ports: <system reason>".
//
// Linux stand-in: the entries comN (N a decimal number from 1, without leading zeros)
// of a device-map directory shaped like Wine's dosdevices, named by the environment
// variable FISKARIUM_DOSDEVICES, listed as COMN in ascending N. Unset or empty
// variable, or a missing directory: no ports. The variable belongs to the stand-in
// (tests and the register emulator); the Windows program reads no environment.
#pragma once

#include <string>
#include <vector>

#include "pkg/util/error.h"

namespace platform {

inline constexpr const char* kSerialPortsError = "Could not enumerate serial ports";

util::Result<std::vector<std::string>> ListSerialPorts();

}  // namespace platform
