// The register interface, and the one way the program makes a register.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkg/shtrih/fiscal_info.h"
#include "pkg/util/error.h"

namespace shtrih {

// One register. Not safe for concurrent use: Connect, GetFiscalInfo and Disconnect of
// one Driver run on the thread that called Connect, and a connected Driver is dropped
// there too (the connection's COM apartment belongs to that thread).
//
// Tests above this layer use a fake Driver (FakeDriver in app/polling_test.cpp);
// comDriver itself is tested against a scripted driver object (test::ScriptedClass).
class Driver {
 public:
  virtual ~Driver() = default;  // closes an open link, as Disconnect does
  // Opens the link. No error means connected; a failed Connect has given back
  // everything it took and needs no Disconnect.
  virtual util::Error Connect() = 0;
  // Closes the link when it is open (nothing happens otherwise). It cannot fail: the
  // link is dropped whatever the register answers.
  virtual void Disconnect() = 0;
  // Collects the register's data; on failure (also: not connected) there is no
  // FiscalInfo.
  virtual util::Result<std::shared_ptr<FiscalInfo>> GetFiscalInfo() = 0;
};

// Makes a Driver from the seven Config fields in declared order.
using DriverConstructor = std::function<std::unique_ptr<Driver>(
    int32_t connectionType, std::string ipAddress, int32_t tcpPort, std::string comName, int32_t comNumber,
    int32_t baudRate, int32_t password)>;

// The one implementation: a register through the driver object "AddIn.DrvFR".
std::unique_ptr<Driver> New(int32_t connectionType, std::string ipAddress, int32_t tcpPort, std::string comName,
                            int32_t comNumber, int32_t baudRate, int32_t password);

// Creates the driver object once, as Connect does (the thread pinned, in a
// single-threaded apartment of its own, the object queried for its automation
// interface), and gives all of it back. The error of the step that failed, wrapped
// as Connect wraps it: the driver is not installed, or only for the other bitness.
util::Error CheckDriverObject();

// Whether an error of CheckDriverObject (or of Connect) means that this program cannot
// have the driver object at all: its ProgID is unknown (CO_E_CLASSSTRING), its class is
// not registered (REGDB_E_CLASSNOTREG), or its library is of the other bitness
// (kBAD_EXE_FORMAT). The driver is then not installed, or only for the other bitness;
// any other failure says nothing of the kind.
bool DriverNotInstalled(const util::Error& err);

}  // namespace shtrih
