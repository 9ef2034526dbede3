// The write transactions: one per write operation, or one per registration with a savepoint per
// write inside it.
#include "probix/registry.h"
#include "registry/hive_shared.h"

namespace probix::registry {

// Marks the hive as inside a registration; the outer transaction is begun only by its first write
// (Transaction::begin), so a registration that writes nothing opens none.
void Hive::start_registration() {
  assert(mutex.held());
  registering_ = true;
  registration_begun_ = false;
  registration_lost_ = false;
}

LONG Hive::finish_registration(bool commit) {
  assert(mutex.held());
  registering_ = false;
  // Nothing was begun, or it was lost (lose_registration clears the begun flag): a commit then
  // reports the loss, and a rollback has nothing to undo.
  if (!registration_begun_) {
    return registration_lost_ && commit ? lost_registration() : ERROR_SUCCESS;
  }
  registration_begun_ = false;
  if (commit && !registration_lost_) {
    int rc = Use(*this, kCommit).step();
    if (rc == SQLITE_DONE) return ERROR_SUCCESS;
    // A failed COMMIT is followed by a rollback, so the connection is left with no transaction
    // open.
    LONG code = failure(rc);
    Use(*this, kRollback).step();
    return code;
  }
  Use(*this, kRollback).step();
  return commit ? lost_registration() : ERROR_SUCCESS;
}

// A later write may begin a new outer transaction, but finish_registration still rolls that back
// and reports the loss.
void Hive::lose_registration() {
  if (registration_begun_) registration_lost_ = true;
  registration_begun_ = false;
}

LONG Hive::lost_registration() {
  return fail(ERROR_REGISTRY_IO_FAILED,
              "was closed while a registration was writing it; the registration is undone");
}

Transaction::~Transaction() {
  // Rolled back under the lock that the write began under.
  assert(!open_ || hive_.mutex.held());
  if (!open_) return;
  // ROLLBACK TO undoes the savepoint's writes but keeps the savepoint; RELEASE then drops it,
  // leaving the registration's outer transaction open.
  if (nested_) {
    Hive::Use(hive_, kRollbackTo).step();
    Hive::Use(hive_, kRelease).step();
  } else {
    Hive::Use(hive_, kRollback).step();
  }
}

LONG Transaction::begin(bool create) {
  if (LONG refused = hive_.writable(create); refused != ERROR_SUCCESS) return refused;
  nested_ = hive_.joins_registration();
  if (nested_ && !hive_.registration_begun()) {
    int rc = Hive::Use(hive_, kBegin).step();
    if (rc != SQLITE_DONE) return hive_.failure(rc);
    hive_.registration_begins();
  }
  int rc = Hive::Use(hive_, nested_ ? kSavepoint : kBegin).step();
  if (rc != SQLITE_DONE) return hive_.failure(rc);
  open_ = true;
  return ERROR_SUCCESS;
}

LONG Transaction::commit() {
  int rc = Hive::Use(hive_, nested_ ? kRelease : kCommit).step();
  if (rc != SQLITE_DONE) return hive_.failure(rc);
  // open_ is cleared only on success, so after a failed commit the destructor still rolls back.
  open_ = false;
  return ERROR_SUCCESS;
}

}  // namespace probix::registry

namespace probix {

HRESULT run_registration(LPFNREGISTERSERVER registration) {
  if (!registration) return E_INVALIDARG;
  registry::Hive& h = registry::hive(registry::classes_store());
  {
    std::lock_guard lock(h.mutex);
    h.start_registration();
  }
  registry::g_registering.store(true, std::memory_order_relaxed);
  // The lock is not held while the callback runs, since each write it makes takes the hive's lock
  // itself.
  HRESULT hr = registration();
  registry::g_registering.store(false, std::memory_order_relaxed);
  std::lock_guard lock(h.mutex);
  // Only S_OK commits; any other result, S_FALSE included, rolls back every write of the
  // registration.
  LONG rc = h.finish_registration(hr == S_OK);
  return rc == ERROR_SUCCESS ? hr : HRESULT_FROM_WIN32(rc);
}

}  // namespace probix
