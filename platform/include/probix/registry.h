// The registry files behind HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, as the
// tools report and choose them. The registry operations themselves are the Reg* functions of
// windows.h.
#pragma once

#include <string>

#include "objbase.h"

namespace probix {

// The registry file this process uses now: PROBIX_REGISTRY, else
// $XDG_DATA_HOME/probix/registry.db, else ~/.local/share/probix/registry.db.
PROBIX_API std::string registry_location();

// The machine's file of classes, read by every user below the user's own classes:
// PROBIX_MACHINE_REGISTRY, else /var/lib/probix/registry.db.
PROBIX_API std::string machine_registry_location();

// Where HKEY_CLASSES_ROOT lives for this process. kUser (the default): reads see the user's keys
// first, then the machine's; writes go to the user's file, and keys only the machine has are
// read-only. kMachine: the machine's file alone, read and written (`regsvr --machine`); writing
// it needs the right to write that file, which only root has.
enum class RegistryScope { kUser, kMachine };
PROBIX_API void set_registry_scope(RegistryScope scope);
PROBIX_API RegistryScope registry_scope();

// Runs `registration`, a module's DllRegisterServer or DllUnregisterServer, as one transaction
// of the store HKEY_CLASSES_ROOT writes to (the user's file, or the machine's in the machine
// scope): kept only when it answers S_OK, otherwise the store stays as it was. While it runs,
// HKEY_CLASSES_ROOT in the user scope is the user's file alone, reads as well as writes, so that
// unregistering removes the user's own keys and nothing of the machine's. Gives the function's
// answer, or HRESULT_FROM_WIN32 of the registry's error when its transaction cannot be committed
// (registry_error() then says why).
PROBIX_API HRESULT run_registration(LPFNREGISTERSERVER registration);

// A one-line description of the last failure of the registry file in this process ("registry
// /home/ann/.local/share/probix/registry.db: file is damaged (database disk image is malformed)"),
// or an empty text when the file has not failed. Registry operations that fail because of the
// file return ERROR_REGISTRY_CORRUPT, ERROR_CANTOPEN, ERROR_REGISTRY_IO_FAILED or
// ERROR_ACCESS_DENIED; a tool prints this text beside the code.
PROBIX_API std::string registry_error();

}  // namespace probix
