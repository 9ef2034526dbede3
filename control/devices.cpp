// Installed devices by class, from the hardware tree below HKEY_LOCAL_MACHINE\Enum, and the
// print spooler's printers.
//
// The inventory (descriptions, key paths and classes) is gathered once per object, at the first
// device get, and kept; while the Enum key cannot be opened every device get tries again.
#include "qxprobix_ctrl.h"

#include "winspool.h"

// Makes sure the inventory is gathered: a walk over the three levels below Enum (enumerator,
// device id, instance) that keeps each device with a description not met before.
void CQXProbixCtrl::GatherInventory() {
  if (m_inventoryGathered) return;
  HKEY hEnum;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_ALL_ACCESS, &hEnum) != ERROR_SUCCESS) {
    return;
  }
  for (DWORD i = 0;; ++i) {
    CString strLevel1("Enum");
    HKEY hLevel1 = OpenSubkey(hEnum, strLevel1, i);
    if (!hLevel1) break;
    for (DWORD j = 0;; ++j) {
      CString strLevel2 = strLevel1;
      HKEY hLevel2 = OpenSubkey(hLevel1, strLevel2, j);
      if (!hLevel2) break;
      for (DWORD k = 0;; ++k) {
        CString strDevice = strLevel2;
        HKEY hDevice = OpenSubkey(hLevel2, strDevice, k);
        if (!hDevice) break;
        RegCloseKey(hDevice);  // the values are read through the path
        if (!ReadRegistryText(HKEY_LOCAL_MACHINE, strDevice, "DeviceDesc")) continue;
        bool bSeen = false;
        for (int n = 0; n < m_descriptions.GetSize() && !bSeen; ++n) {
          bSeen = m_descriptions.GetAt(n) == m_scratch;
        }
        if (bSeen) continue;
        m_descriptions.Add(m_scratch);
        ReadRegistryText(HKEY_LOCAL_MACHINE, strDevice, "Class");
        m_classes.Add(m_scratch);
        m_keys.Add(strDevice);
      }
      RegCloseKey(hLevel2);
    }
    RegCloseKey(hLevel1);
  }
  RegCloseKey(hEnum);
  m_inventoryGathered = TRUE;
}

// Opens the index-th subkey of `key` with full access and appends its name to `path`; null when
// there is no such subkey, its name does not fit the scratch buffer, or it cannot be opened.
HKEY CQXProbixCtrl::OpenSubkey(HKEY key, CString& path, DWORD index) {
  DWORD dwSize = qxprobix::kScratchSize;
  if (RegEnumKeyExA(key, index, m_scratch, &dwSize, nullptr, nullptr, nullptr, nullptr) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  HKEY hSubkey;
  if (RegOpenKeyExA(key, m_scratch, 0, KEY_ALL_ACCESS, &hSubkey) != ERROR_SUCCESS) return nullptr;
  path += "\\";
  path += m_scratch;
  return hSubkey;
}

// The description of the Index-th device whose class is `device_class`, ignoring letter case.
BSTR CQXProbixCtrl::FindDevice(LPCSTR device_class, SHORT Index) {
  GatherInventory();
  CString strWanted(device_class);
  strWanted.MakeLower();
  CString strResult;
  LONG nMatches = 0;
  for (int i = 0; i < m_classes.GetSize(); ++i) {
    CString strClass = m_classes.GetAt(i);
    strClass.MakeLower();
    if (!(strClass == strWanted)) continue;
    if (static_cast<LONG>(Index) == nMatches) {
      strResult = m_descriptions.GetAt(i);
      break;
    }
    ++nMatches;
  }
  return strResult.AllocSysString();
}

BSTR CQXProbixCtrl::GetKeyboard(SHORT Index) {
  return FindDevice("Keyboard", Index);
}
BSTR CQXProbixCtrl::GetCDROM(SHORT Index) {
  return FindDevice("CDROM", Index);
}
BSTR CQXProbixCtrl::GetDiskDrive(SHORT Index) {
  return FindDevice("DiskDrive", Index);
}
BSTR CQXProbixCtrl::GetDisplay(SHORT Index) {
  return FindDevice("Display", Index);
}
BSTR CQXProbixCtrl::GetFDC(SHORT Index) {
  return FindDevice("fdc", Index);
}
BSTR CQXProbixCtrl::GetHDC(SHORT Index) {
  return FindDevice("hdc", Index);
}
BSTR CQXProbixCtrl::GetModem(SHORT Index) {
  return FindDevice("Modem", Index);
}
BSTR CQXProbixCtrl::GetMonitor(SHORT Index) {
  return FindDevice("Monitor", Index);
}
BSTR CQXProbixCtrl::GetMouse(SHORT Index) {
  return FindDevice("Mouse", Index);
}
BSTR CQXProbixCtrl::GetSystemDevice(SHORT Index) {
  return FindDevice("System", Index);
}
BSTR CQXProbixCtrl::GetNetworkAdapter(SHORT Index) {
  return FindDevice("Net", Index);
}
BSTR CQXProbixCtrl::GetPort(SHORT Index) {
  return FindDevice("Ports", Index);
}
BSTR CQXProbixCtrl::GetMultimedia(SHORT Index) {
  return FindDevice("Media", Index);
}
BSTR CQXProbixCtrl::GetProtocol(SHORT Index) {
  return FindDevice("NetTrans", Index);
}
BSTR CQXProbixCtrl::GetNetClient(SHORT Index) {
  return FindDevice("NetClient", Index);
}

// The Index-th local printer's name, asked of the spooler afresh: the size it needs, then one
// block holding the records and their strings.
BSTR CQXProbixCtrl::GetPrinterName(SHORT Index) {
  CString strResult;
  DWORD dwNeeded = 0;
  DWORD dwReturned = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &dwNeeded, &dwReturned);
  HGLOBAL hBlock = GlobalAlloc(GMEM_FIXED, dwNeeded);
  if (!hBlock) return strResult.AllocSysString();
  LPBYTE pData = static_cast<LPBYTE>(GlobalLock(hBlock));
  if (!pData) {
    GlobalFree(hBlock);
    return strResult.AllocSysString();
  }
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, pData, dwNeeded, &dwNeeded, &dwReturned);
  if (static_cast<DWORD>(static_cast<LONG>(Index)) < dwReturned) {
    strResult = reinterpret_cast<PRINTER_INFO_5A*>(pData)[Index].pPrinterName;
  }
  GlobalUnlock(hBlock);
  GlobalFree(hBlock);
  return strResult.AllocSysString();
}
