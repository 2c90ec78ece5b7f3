/*
 * Holds one constant table of the driver object's members and answers lookups in it by name or
 * dispatch id. A name lookup scans the table from the top and ignores ASCII case, for narrow and
 * UTF-16 text alike. Ids are not stored but follow from a member's place, so the id functions use
 * index and pointer arithmetic. The pointers handed out lead into the table itself, which lives as
 * long as the program.
 */
#include "emu/members.h"

#include <array>

namespace drvemu {
namespace {

namespace com = platform::com;

// The order of rows matters, since an id is the index plus one: "Connect" is 1, "ReadTable" 10,
// "ConnectionType" 11 and "DriverBuild" 40. A row put in the middle shifts the ids of all rows
// after it.
constexpr std::array kTable = {
    Member{"Connect", Access::kMethod, com::kVT_EMPTY},
    Member{"Disconnect", Access::kMethod, com::kVT_EMPTY},
    Member{"GetDeviceMetrics", Access::kMethod, com::kVT_EMPTY},
    Member{"GetECRStatus", Access::kMethod, com::kVT_EMPTY},
    Member{"ReadFeatureLicenses", Access::kMethod, com::kVT_EMPTY},
    Member{"FNGetFiscalizationResult", Access::kMethod, com::kVT_EMPTY},
    Member{"FNGetSerial", Access::kMethod, com::kVT_EMPTY},
    Member{"FNGetExpirationTime", Access::kMethod, com::kVT_EMPTY},
    Member{"FNGetImplementation", Access::kMethod, com::kVT_EMPTY},
    Member{"ReadTable", Access::kMethod, com::kVT_EMPTY},

    Member{"ConnectionType", Access::kConnection, com::kVT_I4},
    Member{"Password", Access::kConnection, com::kVT_I4},
    Member{"ComNumber", Access::kConnection, com::kVT_I4},
    Member{"BaudRate", Access::kConnection, com::kVT_I4},
    Member{"TCPPort", Access::kConnection, com::kVT_I4},
    Member{"IPAddress", Access::kConnection, com::kVT_BSTR},
    Member{"UseIPAddress", Access::kConnection, com::kVT_BOOL},
    Member{"Timeout", Access::kConnection, com::kVT_I8},

    Member{"RegistrationNumber", Access::kInput, com::kVT_I4},
    Member{"TableNumber", Access::kInput, com::kVT_I4},
    Member{"RowNumber", Access::kInput, com::kVT_I4},
    Member{"FieldNumber", Access::kInput, com::kVT_I4},

    Member{"ResultCode", Access::kStatus, com::kVT_I4},
    Member{"ResultCodeDescription", Access::kStatus, com::kVT_BSTR},

    Member{"UDescription", Access::kOutput, com::kVT_BSTR},
    Member{"License", Access::kOutput, com::kVT_BSTR},
    Member{"KKTRegistrationNumber", Access::kOutput, com::kVT_BSTR},
    Member{"INN", Access::kOutput, com::kVT_BSTR},
    Member{"Time", Access::kOutput, com::kVT_BSTR},
    Member{"SerialNumber", Access::kOutput, com::kVT_BSTR},
    Member{"FNImplementation", Access::kOutput, com::kVT_BSTR},
    Member{"ValueOfFieldString", Access::kOutput, com::kVT_BSTR},
    Member{"WorkMode", Access::kOutput, com::kVT_I4},
    Member{"WorkModeEx", Access::kOutput, com::kVT_I4},
    Member{"ECRSoftDate", Access::kOutput, com::kVT_DATE},
    Member{"Date", Access::kOutput, com::kVT_DATE},

    Member{"DriverMajorVersion", Access::kVersion, com::kVT_I4},
    Member{"DriverMinorVersion", Access::kVersion, com::kVT_I4},
    Member{"DriverRelease", Access::kVersion, com::kVT_I4},
    Member{"DriverBuild", Access::kVersion, com::kVT_I4},
};

template <typename Char>
bool EqualAsciiFold(std::string_view a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds a to z alone: 'd' (100) becomes 100 - 97 + 65 = 68, 'D'. Other characters must match
    // exactly.
    auto fold = [](char32_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
    // The unsigned type keeps a byte above 127 from being sign-extended into a huge char32_t.
    char32_t ca = static_cast<unsigned char>(a[i]);
    char32_t cb = static_cast<std::make_unsigned_t<Char>>(b[i]);
    if (fold(ca) != fold(cb)) return false;
  }
  return true;
}

template <typename Char>
const Member* Find(std::basic_string_view<Char> name) {
  for (const Member& m : kTable) {
    if (EqualAsciiFold(m.name, name)) return &m;
  }
  return nullptr;
}

}  // namespace

std::span<const Member> Members() { return kTable; }

const Member* FindMember(std::string_view name) { return Find(name); }
const Member* FindMember(std::u16string_view name) { return Find(name); }

const Member* MemberById(int32_t dispid) {
  // With this table ids run from 1 to 40; the check comes before the subtraction and the cast to
  // size_t.
  if (dispid < 1 || dispid > static_cast<int32_t>(kTable.size())) return nullptr;
  return &kTable[static_cast<size_t>(dispid - 1)];
}

// The reference must be to an element of the table, as the lookups return it: a copied Member lies
// elsewhere in memory, and the subtraction then means nothing.
int32_t DispatchId(const Member& member) { return static_cast<int32_t>(&member - kTable.data()) + 1; }

}  // namespace drvemu
