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
//   DRVEMU_CREATE_FAILS   an HRESULT in hexadecimal ("0x800700C1"): the class makes no
//                         object and the creation fails with it (a "create-refused"
//                         journal event, object 0); any other text counts as E_INVALIDARG
//   DRVEMU_NO_DISPATCH    when not empty, the objects refuse their automation interface
//                         (QueryInterface(IID_IDispatch): E_NOINTERFACE)
// The two refusals are read whenever an object is asked for: a driver that cannot be
// made although it is installed, for tests of the collector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/driver_object.h"
#include "emu/journal.h"

namespace drvemu {

inline constexpr const char* kProgID = "AddIn.DrvFR";

// What the environment tells the class to refuse (see above).
struct Refusals {
  platform::com::Hresult create = platform::com::kS_OK;  // kS_OK: objects are made
  bool dispatch = false;
};
Refusals RefusalsFromEnvironment();

// The result of a creation the class refuses (kS_OK: none refused), journaled.
platform::com::Hresult RefusedCreation();

#ifndef _WIN32
// Registers the emulator under "AddIn.DrvFR" in the automation stand-in (again: replaces
// what was registered before).
void RegisterStandin();
#endif

}  // namespace drvemu
