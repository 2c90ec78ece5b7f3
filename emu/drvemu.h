// The driver emulator: our own stand-in for the register maker's driver object
// "AddIn.DrvFR", talking to simulated registers (regsim) over TCP or serial ports.
//
// Linux: RegisterStandin() puts it into the automation stand-in under "AddIn.DrvFR".
// Windows: the in-process COM server drvemu.dll (regsvr32 drvemu.dll).
//
// Environment (read by the emulator, never by the collector):
//   FISKARIUM_DOSDEVICES  Linux: the directory whose entries comN lead to serial port N
//   DRVEMU_JOURNAL        a file the journal lines are appended to (journal.h)
//   DRVEMU_ABSENT         Linux: when not empty, RegisterStandin registers nothing (a
//                         workstation without the driver)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/driver_object.h"
#include "emu/journal.h"

namespace drvemu {

inline constexpr const char* kProgID = "AddIn.DrvFR";

#ifndef _WIN32
// Registers the emulator under "AddIn.DrvFR" in the automation stand-in (again: replaces
// what was registered before).
void RegisterStandin();
#endif

}  // namespace drvemu
