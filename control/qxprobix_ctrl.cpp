// The control object: its fields, construction, the dispatch map, Unit and unit scaling.
#include "qxprobix_ctrl.h"

#include <algorithm>

const CLSID CLSID_Probix = qxprobix::kClassId;
const IID DIID__DQXProbix = qxprobix::kDispatchId;
const IID DIID__DQXProbixEvents = qxprobix::kEventsId;
const GUID LIBID_QXPROBIXLib = qxprobix::kLibraryId;

IMPLEMENT_DYNCREATE(CQXProbixCtrl, COleControl)

CQXProbixCtrl::CQXProbixCtrl() {
  InitializeIIDs(&DIID__DQXProbix, &DIID__DQXProbixEvents);
  m_scratch[qxprobix::kScratchSize] = '\0';
  m_descriptions.SetSize(0, 10);
  m_keys.SetSize(0, 10);
  m_classes.SetSize(0, 10);
  m_inventoryGathered = FALSE;
  m_unit = qxprobix::uByte;
  // Script hosts create the object without InitNew: it reports on C: from the start, as after it.
  m_disk = "C:";
}

CQXProbixCtrl::~CQXProbixCtrl() = default;

// ---- Unit ---------------------------------------------------------------------------------------

// Runs after every put of Unit, also one that leaves the value as it was.
void CQXProbixCtrl::OnUnitChanged() {
  if (m_unit > qxprobix::uMBs) m_unit = qxprobix::uMBs;
  if (m_unit < qxprobix::uByte) m_unit = qxprobix::uByte;
  SetModifiedFlag(TRUE);
  BoundPropertyChanged(1);
}

// Any Unit other than 1 and 2 (a stored value outside the range included) counts as bytes.
DWORD CQXProbixCtrl::ScaleUnits(ULONGLONG bytes) const {
  ULONGLONG scaled = bytes;
  if (m_unit == qxprobix::uKBs) {
    scaled = bytes >> 10;
  } else if (m_unit == qxprobix::uMBs) {
    scaled = bytes >> 20;
  }
  return static_cast<DWORD>(std::min<ULONGLONG>(scaled, 0xFFFFFFFFu));
}

// ---- Dispatch map -------------------------------------------------------------------------------

namespace {

using namespace qxprobix;
using C = CQXProbixCtrl;

constexpr DispatchKind dispatch_kind(MemberKind kind) {
  switch (kind) {
    case kProperty:
      return DispatchKind::kProperty;
    case kIndexedProperty:
      return DispatchKind::kIndexedProperty;
    default:
      return DispatchKind::kMethod;
  }
}

// The entry of member `dispid`, described by the member table, with its handlers. A member
// without a get handler is not available in this build; one without a put handler is read-only.
template <auto Get = nullptr, auto Put = nullptr>
constexpr DispatchEntry member(DISPID dispid) {
  const MemberInfo& info = *find_member(dispid);
  const bool indexed = info.kind == kIndexedProperty;
  DispatchEntry entry{info.name,
                      info.dispid,
                      dispatch_kind(info.kind),
                      info.type,
                      indexed ? kIndexParameterType : VARTYPE{VT_EMPTY},
                      indexed ? kIndexParameterName : nullptr,
                      nullptr,
                      nullptr};
  if constexpr (!std::is_null_pointer_v<decltype(Get)>) entry.get = &afx::get_thunk<Get>;
  if constexpr (!std::is_null_pointer_v<decltype(Put)>) entry.put = &afx::put_thunk<Put>;
  return entry;
}

// A property kept in a field with a change handler (Unit).
template <auto Field, auto Notify>
constexpr DispatchEntry field_member(DISPID dispid) {
  DispatchEntry entry = member(dispid);
  entry.get = &afx::field_get_thunk<Field>;
  entry.put = &afx::field_put_thunk<Field, Notify>;
  return entry;
}

constexpr DispatchEntry kDispatchEntries[] = {
    field_member<&C::m_unit, &C::OnUnitChanged>(1),
    member<&C::GetComputerName, &C::SetComputerName>(2),
    member<&C::GetUserName>(3),
    member<&C::GetOSMajorVersion>(4),
    member<&C::GetOSMinorVersion>(5),
    member<&C::GetBuildNumber>(6),
    member<&C::GetPhysicalMemory>(7),
    member<&C::GetFreePhysicalMemory>(8),
    member<&C::GetPageSize>(9),
    member<&C::GetVirtualMemory>(10),
    member<&C::GetFreeVirtualMemory>(11),
    member<&C::GetMemoryLoad>(12),
    member<&C::GetProcessorUsage>(13),
    member<&C::GetThreads>(14),
    member<&C::GetVirtualMachines>(15),
    member<&C::GetDiskCacheSize>(16),
    member<&C::GetLockedMemory>(17),
    member<&C::GetSwapUsed>(18),
    member<&C::GetSwapSize>(19),
    member<&C::GetSwapMemory>(20),
    member<&C::GetACOnLine>(21),
    member<&C::GetBatteryStatus>(22),
    member<&C::GetBatteryPercent>(23),
    member<&C::GetBatteryLifeTime>(24),
    member<&C::GetDisk, &C::SetDisk>(25),
    member<&C::GetDiskSpace>(26),
    member<&C::GetDiskFreeSpace>(27),
    member<&C::GetPlatform>(28),
    member<&C::GetDiskType>(29),
    member<&C::GetVolumeName>(30),
    member<&C::GetDiskMaxFilename>(31),
    member<&C::GetDiskFileSystem>(32),
    member<&C::GetDiskFilenameCase>(33),
    member<&C::GetDiskUnicodeFilename>(34),
    member<&C::GetVolumeCompressed>(35),
    member<&C::GetDiskFileCompression>(36),
    member<&C::GetVolumeSerialNumber>(37),
    member<&C::GetProcessorType>(38),
    member<&C::SuspendSystem>(39),
    member<&C::ShutdownSystem>(40),
    member<&C::RestartComputer>(41),
    member<&C::Logoff>(42),
    member<&C::GetKeyboard>(43),
    member<&C::GetCDROM>(44),
    member<&C::GetDiskDrive>(45),
    member<&C::GetDisplay>(46),
    member<&C::GetFDC>(47),
    member<&C::GetHDC>(48),
    member<&C::GetModem>(49),
    member<&C::GetMonitor>(50),
    member<&C::GetMouse>(51),
    member<&C::GetSystemDevice>(52),
    member<&C::GetNetworkAdapter>(53),
    member<&C::GetPort>(54),
    member<&C::GetMultimedia>(55),
    member<&C::GetProtocol>(56),
    member<&C::GetNetClient>(57),
    member<&C::GetPrinterName>(58),
    member<&C::AboutBox>(DISPID_ABOUTBOX),
};
static_assert(sizeof(kDispatchEntries) / sizeof(kDispatchEntries[0]) == kMemberCount);

constexpr DispatchMap kDispatchMap = {kDispatchEntries, kMemberCount};

}  // namespace

const DispatchMap& CQXProbixCtrl::GetDispatchMap() const {
  return kDispatchMap;
}
