// GetDiskFreeSpaceA, GetDriveTypeA, GetVolumeInformationA.
//
// Each takes only a root path of the form letter, colon, backslash ("C:\", either letter case) and
// fails for anything else: a path never reaches a file or folder, only a drive of the drive map.
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "system/machine_failure.h"

namespace {

// The drive letter 'A' to 'Z' of a root path "X:\", or 0 for any other text.
char drive_of_root(LPCSTR root) {
  if (!root) return 0;
  char letter = root[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return 0;
  if (root[1] != ':' || root[2] != '\\' || root[3] != '\0') return 0;
  return letter;
}

// A failed read of an existing drive means it has no medium, the medium cannot be read, the
// volume did not answer within its deadline, or no helper could be started to read it: the
// failure the read gave tells which.
void set_drive_error(probix::Machine& machine, char drive, probix::Failure failure) {
  SetLastError(machine.drive_type(drive) == DRIVE_NO_ROOT_DIR ? ERROR_PATH_NOT_FOUND
                                                              : probix::windows_error(failure));
}

}  // namespace

extern "C" {

// The outputs are 32 bits wide. Cluster counts past 0xFFFFFFFF are carried by doubling the sectors
// per cluster and halving the counts, which keeps the products exact when the counts are even at
// each step (they are for volumes whose size is a multiple of the raised cluster) and otherwise
// low by less than one raised cluster.
BOOL WINAPI GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters) {
  char drive = drive_of_root(lpRootPathName);
  if (!drive) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  probix::Machine& machine = probix::current_machine();
  probix::Outcome<probix::DiskSpace> read = machine.disk_space(drive);
  if (!read) {
    set_drive_error(machine, drive, read.failure());
    return FALSE;
  }
  const probix::DiskSpace& space = read.value();
  std::uint64_t sectors = space.sectors_per_cluster;
  std::uint64_t total = space.total_clusters;
  std::uint64_t free = space.free_clusters;
  while (total > 0xFFFFFFFFu && sectors * 2 <= 0xFFFFFFFFu) {
    sectors *= 2;
    total >>= 1;
    free >>= 1;
  }
  if (total > 0xFFFFFFFFu) total = 0xFFFFFFFFu;
  if (free > total) free = total;
  if (lpSectorsPerCluster) *lpSectorsPerCluster = static_cast<DWORD>(sectors);
  if (lpBytesPerSector) *lpBytesPerSector = space.bytes_per_sector;
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = static_cast<DWORD>(free);
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = static_cast<DWORD>(total);
  return TRUE;
}

UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
  char drive = drive_of_root(lpRootPathName);
  if (!drive) return DRIVE_NO_ROOT_DIR;
  return probix::current_machine().drive_type(drive);
}

// Every output is optional: a null pointer is an output not asked for. A name buffer too small
// for its text fails the whole call, and nothing is written.
BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer,
                                  DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                                  LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                                  LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  char drive = drive_of_root(lpRootPathName);
  if (!drive) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  probix::Machine& machine = probix::current_machine();
  // Reused from call to call on a thread, so that a read does not allocate.
  thread_local probix::VolumeInformation info;
  if (probix::Outcome<> read = machine.volume_information(drive, info); !read) {
    set_drive_error(machine, drive, read.failure());
    return FALSE;
  }
  if ((lpVolumeNameBuffer && info.label.size() >= nVolumeNameSize) ||
      (lpFileSystemNameBuffer && info.file_system.size() >= nFileSystemNameSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (lpVolumeNameBuffer)
    std::memcpy(lpVolumeNameBuffer, info.label.c_str(), info.label.size() + 1);
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = info.serial;
  if (lpMaximumComponentLength) *lpMaximumComponentLength = info.max_component_length;
  if (lpFileSystemFlags) *lpFileSystemFlags = info.flags;
  if (lpFileSystemNameBuffer) {
    std::memcpy(lpFileSystemNameBuffer, info.file_system.c_str(), info.file_system.size() + 1);
  }
  return TRUE;
}

}  // extern "C"
