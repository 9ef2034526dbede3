// CQXProbixCtrl: the information control. Every member read asks the machine afresh through the
// platform's Win32-style operations; only the device inventory is kept, once gathered.
#pragma once

#include "afxctl.h"
#include "member_table.h"

class CTypeLibCache;

// The four fixed GUIDs, the same in the code, the type library and the registration.
extern const CLSID CLSID_Probix;
extern const IID DIID__DQXProbix;
extern const IID DIID__DQXProbixEvents;
extern const GUID LIBID_QXPROBIXLib;

namespace qxprobix {
// Their values, usable where a constant expression is needed (the type library image).
inline constexpr GUID kClassId = {
    0x6E2B7A41, 0x3C5D, 0x4F1E, {0x9A, 0x7B, 0x2D, 0x8C, 0x4E, 0x6F, 0x1A, 0x03}};
inline constexpr GUID kDispatchId = {
    0x6E2B7A42, 0x3C5D, 0x4F1E, {0x9A, 0x7B, 0x2D, 0x8C, 0x4E, 0x6F, 0x1A, 0x03}};
inline constexpr GUID kEventsId = {
    0x6E2B7A43, 0x3C5D, 0x4F1E, {0x9A, 0x7B, 0x2D, 0x8C, 0x4E, 0x6F, 0x1A, 0x03}};
inline constexpr GUID kLibraryId = {
    0x6E2B7A40, 0x3C5D, 0x4F1E, {0x9A, 0x7B, 0x2D, 0x8C, 0x4E, 0x6F, 0x1A, 0x03}};
// The control's own version: saved with its properties and registered as its class's Version.
// The type library carries a version of its own (type_library::kLibraryVersionMajor).
inline constexpr WORD kControlVersionMajor = 1;
inline constexpr WORD kControlVersionMinor = 1;
inline constexpr UINT kUserTypeNameId = 1;
inline constexpr const char* kUserTypeName = "Probix Control";
inline constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                     OLEMISC_INSIDEOUT | OLEMISC_INVISIBLEATRUNTIME |
                                     OLEMISC_SETCLIENTSITEFIRST;
static_assert(kMiscStatus == 0x20491);
inline constexpr size_t kScratchSize = 256;
}  // namespace qxprobix

class CQXProbixCtrl : public COleControl {
  DECLARE_DYNCREATE(CQXProbixCtrl)

 public:
  CQXProbixCtrl();
  ~CQXProbixCtrl() override;

  // Unit scaling: the byte count unchanged, in kilobytes or in megabytes by `Unit`; a result that
  // does not fit in 32 bits saturates at 0xFFFFFFFF.
  DWORD ScaleUnits(ULONGLONG bytes) const;

  // The scratch buffer's text (what the last reader left there), for tests.
  const char* ScratchText() const { return m_scratch; }

  // Type information: the dispatch interface's type info from the registered type library.
  UINT GetTypeInfoCountImpl() override;
  HRESULT GetTypeInfoImpl(LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetTypeLib(LCID lcid, LPTYPELIB* ppTypeLib);
  CTypeLibCache* GetTypeLibCache();

 protected:
  const DispatchMap& GetDispatchMap() const override;

 public:
  // ---- Unit -------------------------------------------------------------------------------
  void OnUnitChanged();

  // ---- Identity ---------------------------------------------------------------------------
  BSTR GetComputerName();
  void SetComputerName(LPCTSTR lpszNewValue);
  BSTR GetUserName();
  LONG GetOSMajorVersion();
  LONG GetOSMinorVersion();
  LONG GetBuildNumber();
  LONG GetPageSize();
  BSTR GetPlatform();
  BSTR GetProcessorType();

  // ---- Memory -----------------------------------------------------------------------------
  LONG GetPhysicalMemory();
  LONG GetFreePhysicalMemory();
  LONG GetVirtualMemory();
  LONG GetFreeVirtualMemory();
  LONG GetMemoryLoad();

  // ---- Registry readers and performance statistics -----------------------------------------
  // Reads a value into the scratch buffer; false (and an empty text) when it cannot be read.
  BOOL ReadRegistryText(HKEY root, LPCSTR path, LPCSTR value_name);
  // Reads up to 4 bytes of a value as a little-endian number; 0 when it cannot be read.
  DWORD ReadRegistryNumber(HKEY root, LPCSTR path, LPCSTR value_name);
  DWORD ReadStatistic(LPCSTR counter);
  LONG GetProcessorUsage();
  LONG GetThreads();
  LONG GetVirtualMachines();
  LONG GetDiskCacheSize();
  LONG GetLockedMemory();
  LONG GetSwapUsed();
  LONG GetSwapSize();
  LONG GetSwapMemory();

  // ---- Power and shutdown -----------------------------------------------------------------
  BOOL GetACOnLine();
  BSTR GetBatteryStatus();
  LONG GetBatteryPercent();
  LONG GetBatteryLifeTime();
  BOOL SuspendSystem();
  BOOL ShutdownSystem();
  BOOL RestartComputer();
  BOOL Logoff();

  // ---- Disk and volume --------------------------------------------------------------------
  BSTR GetDisk();
  void SetDisk(LPCTSTR lpszNewValue);
  LONG GetDiskSpace();
  LONG GetDiskFreeSpace();
  BSTR GetDiskType();
  BSTR GetVolumeName();
  LONG GetDiskMaxFilename();
  BSTR GetDiskFileSystem();
  BSTR GetDiskFilenameCase();
  BOOL GetDiskUnicodeFilename();
  BOOL GetVolumeCompressed();
  BOOL GetDiskFileCompression();
  LONG GetVolumeSerialNumber();

  // ---- Devices and printers ---------------------------------------------------------------
  void GatherInventory();
  HKEY OpenSubkey(HKEY key, CString& path, DWORD index);
  BSTR FindDevice(LPCSTR device_class, SHORT index);
  BSTR GetKeyboard(SHORT Index);
  BSTR GetCDROM(SHORT Index);
  BSTR GetDiskDrive(SHORT Index);
  BSTR GetDisplay(SHORT Index);
  BSTR GetFDC(SHORT Index);
  BSTR GetHDC(SHORT Index);
  BSTR GetModem(SHORT Index);
  BSTR GetMonitor(SHORT Index);
  BSTR GetMouse(SHORT Index);
  BSTR GetSystemDevice(SHORT Index);
  BSTR GetNetworkAdapter(SHORT Index);
  BSTR GetPort(SHORT Index);
  BSTR GetMultimedia(SHORT Index);
  BSTR GetProtocol(SHORT Index);
  BSTR GetNetClient(SHORT Index);
  BSTR GetPrinterName(SHORT Index);

  // ---- Persistence, sizing and drawing -----------------------------------------------------
  void DoPropExchange(CPropExchange* pPX) override;
  void OnResetState() override;
  HRESULT GetClassID(LPCLSID pclsid) override;
  BOOL OnSetExtent(LPSIZEL lpSizeL) override;
  DWORD GetMiscStatus() override;
  void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override;

  // ---- About box --------------------------------------------------------------------------
  void AboutBox();

  // Fields, in the order the object declares them.
  CString m_disk;  // the drive the disk members report on, such as "C:"
  // Handed to the OS with capacity 256; the byte after them stays 0, so a full 256-byte text
  // still ends inside the array.
  char m_scratch[qxprobix::kScratchSize + 1];
  CStringArray m_descriptions;  // device inventory, three parallel lists
  CStringArray m_keys;
  CStringArray m_classes;
  BOOL m_inventoryGathered;
  SHORT m_unit;
};
