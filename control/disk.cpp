// The selected drive (Disk) and the facts of its volume: space, type, label, serial number,
// name length, file system and its flags. Each read makes one call on the root path of the drive
// that Disk names at that moment.
#include "qxprobix_ctrl.h"

namespace {

// "C:" becomes "C:\". A Disk text of any other form (only stored properties can bring one) is
// passed on the same way; the operating system refuses what is not a root.
CString root_path(const CString& disk) {
  CString root = disk;
  root += '\\';
  return root;
}

// The product is formed in 64 bits and saturates, so that no volume wraps to a small size.
ULONGLONG bytes_of(DWORD clusters, DWORD sectors_per_cluster, DWORD bytes_per_sector) {
  ULONGLONG bytes = 0;
  if (__builtin_mul_overflow(ULONGLONG{clusters} * sectors_per_cluster, bytes_per_sector, &bytes)) {
    return ~ULONGLONG{0};
  }
  return bytes;
}

bool volume_flags(const CString& disk, DWORD& flags) {
  return GetVolumeInformationA(root_path(disk), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) !=
         FALSE;
}

}  // namespace

BSTR CQXProbixCtrl::GetDisk() {
  return m_disk.AllocSysString();
}

// Takes a letter alone or a letter and a colon, in either case, and stores "X:". Anything else
// is ignored without an error, so a container may hand over any drive list entry.
void CQXProbixCtrl::SetDisk(LPCTSTR lpszNewValue) {
  CString disk(lpszNewValue);
  disk.MakeUpper();
  if (disk.GetLength() == 0 || disk.GetLength() > 2) return;
  if (disk.GetLength() == 2 && disk[1] != ':') return;
  if (disk[0] < 'A' || disk[0] > 'Z') return;
  if (disk.GetLength() == 1) disk += ':';
  m_disk = disk;
  SetModifiedFlag(TRUE);
  BoundPropertyChanged(25);
}

LONG CQXProbixCtrl::GetDiskSpace() {
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  if (!::GetDiskFreeSpaceA(root_path(m_disk), &sectors, &bytes, &free, &total)) return 0;
  return static_cast<LONG>(ScaleUnits(bytes_of(total, sectors, bytes)));
}

LONG CQXProbixCtrl::GetDiskFreeSpace() {
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  if (!::GetDiskFreeSpaceA(root_path(m_disk), &sectors, &bytes, &free, &total)) return 0;
  return static_cast<LONG>(ScaleUnits(bytes_of(free, sectors, bytes)));
}

BSTR CQXProbixCtrl::GetDiskType() {
  const char* text = "Unknown";
  switch (GetDriveTypeA(root_path(m_disk))) {
    case DRIVE_NO_ROOT_DIR:
      text = "Not exist";
      break;
    case DRIVE_REMOVABLE:
      text = "Removable";
      break;
    case DRIVE_FIXED:
      text = "Fixed";
      break;
    case DRIVE_REMOTE:
      text = "Remote";
      break;
    case DRIVE_CDROM:
      text = "CD-ROM";
      break;
    case DRIVE_RAMDISK:
      text = "RAM disk";
      break;
    default:
      break;
  }
  return CString(text).AllocSysString();
}

BSTR CQXProbixCtrl::GetVolumeName() {
  CString strResult;
  if (GetVolumeInformationA(root_path(m_disk), m_scratch, qxprobix::kScratchSize, nullptr, nullptr,
                            nullptr, nullptr, 0)) {
    strResult = m_scratch;
  }
  return strResult.AllocSysString();
}

LONG CQXProbixCtrl::GetDiskMaxFilename() {
  DWORD length = 0;
  if (!GetVolumeInformationA(root_path(m_disk), nullptr, 0, nullptr, &length, nullptr, nullptr,
                             0)) {
    return 0;
  }
  return static_cast<LONG>(length);
}

BSTR CQXProbixCtrl::GetDiskFileSystem() {
  CString strResult;
  if (GetVolumeInformationA(root_path(m_disk), nullptr, 0, nullptr, nullptr, nullptr, m_scratch,
                            qxprobix::kScratchSize)) {
    strResult = m_scratch;
  }
  return strResult.AllocSysString();
}

// Case-sensitive wins over Preserved, which wins over No-case.
BSTR CQXProbixCtrl::GetDiskFilenameCase() {
  CString strResult;
  DWORD flags = 0;
  if (volume_flags(m_disk, flags)) {
    strResult = "No-case";
    if (flags & FS_CASE_IS_PRESERVED) strResult = "Preserved";
    if (flags & FS_CASE_SENSITIVE) strResult = "Case-sensitive";
  }
  return strResult.AllocSysString();
}

BOOL CQXProbixCtrl::GetDiskUnicodeFilename() {
  DWORD flags = 0;
  return volume_flags(m_disk, flags) && (flags & FS_UNICODE_STORED_ON_DISK) ? TRUE : FALSE;
}

BOOL CQXProbixCtrl::GetVolumeCompressed() {
  DWORD flags = 0;
  return volume_flags(m_disk, flags) && (flags & FS_VOL_IS_COMPRESSED) ? TRUE : FALSE;
}

BOOL CQXProbixCtrl::GetDiskFileCompression() {
  DWORD flags = 0;
  return volume_flags(m_disk, flags) && (flags & FS_FILE_COMPRESSION) ? TRUE : FALSE;
}

LONG CQXProbixCtrl::GetVolumeSerialNumber() {
  DWORD serial = 0;
  if (!GetVolumeInformationA(root_path(m_disk), nullptr, 0, &serial, nullptr, nullptr, nullptr,
                             0)) {
    return 0;
  }
  return static_cast<LONG>(serial);
}
