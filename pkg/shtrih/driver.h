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

}  // namespace shtrih
