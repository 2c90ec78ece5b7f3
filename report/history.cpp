/*
 * Translates event kinds to their stored names and Russian texts, and stored names back to kinds.
 * The lookups scan one constant table from its start, so a name and its kind share a row and
 * survive the round trip through the database. There is no other state and no call order to keep.
 */
#include "report/history.h"

#include <array>
#include <utility>

namespace report {
namespace {

struct KindNames {
  EventKind kind;
  std::string_view name;
  std::string_view text;
};

// The size is written out, so a new kind needs both a row and a larger number. A size larger than
// the rows would leave zeroed entries, and an empty name would then be read back as kNew.
constexpr std::array<KindNames, 16> kKinds = {{
    {EventKind::kNew, "new", "новая ККТ"},
    {EventKind::kFnReplaced, "fn_replaced", "замена ФН"},
    {EventKind::kFnEndChanged, "fn_end_changed", "срок ФН изменился"},
    {EventKind::kReregistered, "reregistered", "перерегистрация (РНМ)"},
    {EventKind::kOwnerChanged, "owner_changed", "смена владельца"},
    {EventKind::kAddressChanged, "address_changed", "смена адреса"},
    {EventKind::kOfdChanged, "ofd_changed", "смена ОФД"},
    {EventKind::kFirmwareChanged, "firmware_changed", "обновление прошивки"},
    {EventKind::kFfdChanged, "ffd_changed", "смена версии ФФД"},
    {EventKind::kLicencesChanged, "licences_changed", "смена подписки"},
    {EventKind::kMoved, "moved", "перенос на другую рабочую станцию"},
    {EventKind::kStatusChanged, "status_changed", "смена состояния"},
    {EventKind::kStale, "stale", "данные перестали поступать"},
    {EventKind::kFresh, "fresh", "данные снова поступают"},
    {EventKind::kGone, "gone", "пропала из записей"},
    {EventKind::kBack, "back", "снова в записях"},
}};

const KindNames& Find(EventKind kind) {
  for (const KindNames& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[0];  // every kind is in the table
}

}  // namespace

std::string_view EventKindName(EventKind kind) { return Find(kind).name; }

std::string_view EventKindText(EventKind kind) { return Find(kind).text; }

// The match is exact, case included.
std::optional<EventKind> EventKindFromName(std::string_view name) {
  for (const KindNames& k : kKinds) {
    if (k.name == name) return k.kind;
  }
  return std::nullopt;
}

}  // namespace report
