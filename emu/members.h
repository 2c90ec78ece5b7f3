// The members of the driver object "AddIn.DrvFR" that the emulator answers to: its
// methods and properties, each with the one VARIANT type it holds. The register
// simulator checks bench files against the same table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pkg/platform/automation.h"

namespace drvemu {

enum class Access {
  kMethod,      // called without arguments
  kConnection,  // put before "Connect": the link's parameters (never sent to the register)
  kInput,       // put before a method: sent to the register with every call
  kStatus,      // "ResultCode", "ResultCodeDescription": set by the emulator after a method
  kOutput,      // set by the register's answer to a method
  kVersion,     // the emulator's own version
};

struct Member {
  std::string_view name;
  Access access;
  uint16_t vt;  // the type a put must carry and a get gives (methods: VT_EMPTY)
};

// Every member, in a fixed order; a member's dispatch id is its index plus one.
std::span<const Member> Members();

// The member with this name, letters compared without regard to ASCII case; null if none.
const Member* FindMember(std::string_view name);
const Member* FindMember(std::u16string_view name);
// The member with this dispatch id; null if none.
const Member* MemberById(int32_t dispid);
int32_t DispatchId(const Member& member);

}  // namespace drvemu
