// Streams and persistence: ISequentialStream, IStream, IPersist, IPersistStream,
// IPersistStreamInit, the property bag a container keeps named properties in, and the structured
// storage (IStorage) an embedding container gives an object through IPersistStorage.
#pragma once

#include "oleauto.h"

// QuadPart overlays the two 32-bit halves. LowPart lines up with the low half only on a
// little-endian target, where a QuadPart of -1 reads as LowPart 0xFFFFFFFF and HighPart -1.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};
// This unsigned form is used for sizes and positions, and HighPart is unsigned here. On a
// little-endian target, 2^32 reads as LowPart 0 and HighPart 1.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
using PULARGE_INTEGER = ULARGE_INTEGER*;

// IStream::Seek origins.
#define STREAM_SEEK_SET 0
// Seek adds its signed move to the start, the current position or the end, chosen by these
// origins. A move of -4 from STREAM_SEEK_END lands four bytes before the end.
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

// IStream::Stat flags.
#define STATFLAG_DEFAULT 0
// With STATFLAG_NONAME, pwcsName is left unfilled. By COM convention a filled name is allocated
// with CoTaskMemAlloc and freed by the caller.
#define STATFLAG_NONAME 1

// These are the kinds reported in STATSTG.type.
#define STGTY_STORAGE 1
#define STGTY_STREAM 2
#define STGTY_LOCKBYTES 3
#define STGTY_PROPERTY 4

// The access mode is the low two bits and STGM_READ is zero, so read-only means neither of the
// other two is set. It cannot be tested with a bitwise AND; compare (mode & 3) with STGM_READ
// instead.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
// The sharing modes are codes inside the 0x70 field, not independent bits. STGM_SHARE_DENY_READ
// (0x30) contains the bits of both STGM_SHARE_EXCLUSIVE and STGM_SHARE_DENY_WRITE, so test (mode &
// 0x70) for equality.
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_DENY_READ 0x00000030L
#define STGM_SHARE_DENY_WRITE 0x00000020L
#define STGM_SHARE_EXCLUSIVE 0x00000010L
#define STGM_CREATE 0x00001000L
#define STGM_TRANSACTED 0x00010000L

// IStorage::Commit flags.
#define STGC_DEFAULT 0

// IStream::Stat and IStorage::Stat fill this structure. cbSize is a stream's length, and clsid is
// the class a storage was stamped with through SetClass.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  // Read and Write report through their last argument how many bytes actually moved, which can be
  // fewer than cb at the end of a stream.
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  // The signed move is measured from the origin given by a STREAM_SEEK constant, and
  // plibNewPosition receives the resulting absolute position.
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                         ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
  // Up to cb bytes are copied from this stream's current position into pstm. The bytes read and
  // the bytes written are reported separately.
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb,
                                           ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                               DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

struct IPersist : IUnknown {
  // A container records the CLSID returned here so it can recreate the object before loading its
  // saved state.
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};

// Load reads the object's state from the stream's current position, and Save writes it there.
// fClearDirty asks Save to reset what IsDirty reports, and GetSizeMax gives an upper bound on the
// bytes Save may need.
struct IPersistStream : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;

 protected:
  ~IPersistStream() = default;
};

// The four IPersistStream methods are repeated here rather than inherited, which keeps the same
// slot order after GetClassID, and InitNew is added at the end. A container calls InitNew instead
// of Load for a freshly created object.
struct IPersistStreamInit : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(LPSTREAM pStm) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(LPSTREAM pStm, BOOL fClearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

// Only the name is declared; IStorage::EnumElements hands out an enumerator through this type.
struct IEnumSTATSTG;
using SNB = LPOLESTR*;

// A storage: a folder of named streams and storages inside one compound file (or, for tests, in
// memory). The first two reserved arguments of CreateStream and OpenStream must be 0 and null.
struct IStorage : IUnknown {
  // grfMode takes the STGM access, sharing and creation flags, and the new stream comes back
  // through ppstm.
  virtual HRESULT STDMETHODCALLTYPE CreateStream(LPCOLESTR pwcsName, DWORD grfMode, DWORD reserved1,
                                                 DWORD reserved2, IStream** ppstm) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenStream(LPCOLESTR pwcsName, void* reserved1, DWORD grfMode,
                                               DWORD reserved2, IStream** ppstm) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStorage(LPCOLESTR pwcsName, DWORD grfMode,
                                                  DWORD reserved1, DWORD reserved2,
                                                  IStorage** ppstg) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenStorage(LPCOLESTR pwcsName, IStorage* pstgPriority,
                                                DWORD grfMode, SNB snbExclude, DWORD reserved,
                                                IStorage** ppstg) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(DWORD ciidExclude, const IID* rgiidExclude,
                                           SNB snbExclude, IStorage* pstgDest) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveElementTo(LPCOLESTR pwcsName, IStorage* pstgDest,
                                                  LPCOLESTR pwcsNewName, DWORD grfFlags) = 0;
  // Under STGM_TRANSACTED, changes become visible only on Commit and are discarded by Revert.
  // STGC_DEFAULT requests a plain commit.
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                                 IEnumSTATSTG** ppenum) = 0;
  virtual HRESULT STDMETHODCALLTYPE DestroyElement(LPCOLESTR pwcsName) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameElement(LPCOLESTR pwcsOldName, LPCOLESTR pwcsNewName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetElementTimes(LPCOLESTR pwcsName, const FILETIME* pctime,
                                                    const FILETIME* patime,
                                                    const FILETIME* pmtime) = 0;
  // Stamps the storage with a class identifier, which Stat later reports in STATSTG.clsid.
  virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

 protected:
  ~IStorage() = default;
};
using LPSTORAGE = IStorage*;

// An object kept in a storage of its own, which the container hands it.
struct IPersistStorage : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  // InitNew receives the storage for a new object and Load the storage of a saved one. In both
  // cases the object may keep using that storage afterwards.
  virtual HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) = 0;
  // fSameAsLoad tells the object that pStgSave is the storage it already holds. After a save, the
  // container calls SaveCompleted (with a new storage or null) before the object may write again,
  // and HandsOffStorage makes the object release its storage until then.
  virtual HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) = 0;
  virtual HRESULT STDMETHODCALLTYPE HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

struct IErrorLog : IUnknown {
  // Receives one entry per property that a property-bag load could not read, naming the property
  // and giving details in EXCEPINFO.
  virtual HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;

 protected:
  ~IErrorLog() = default;
};

// Named properties as VARIANTs. Read fails (E_INVALIDARG) for a name the bag does not hold.
struct IPropertyBag : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                         IErrorLog* pErrorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;

 protected:
  ~IPropertyBag() = default;
};

struct IPersistPropertyBag : IPersist {
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
  // Load reads each property by name from the bag and may report per-property failures to
  // pErrorLog. fSaveAllProperties asks Save to write every property, not only those changed from
  // their defaults.
  virtual HRESULT STDMETHODCALLTYPE Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IPropertyBag* pPropBag, BOOL fClearDirty,
                                         BOOL fSaveAllProperties) = 0;

 protected:
  ~IPersistPropertyBag() = default;
};

PROBIX_DECLARE_IID(IID_ISequentialStream);
PROBIX_DECLARE_IID(IID_IStream);
PROBIX_DECLARE_IID(IID_IPersist);
PROBIX_DECLARE_IID(IID_IPersistStream);
PROBIX_DECLARE_IID(IID_IPersistStreamInit);
PROBIX_DECLARE_IID(IID_IErrorLog);
PROBIX_DECLARE_IID(IID_IPropertyBag);
PROBIX_DECLARE_IID(IID_IPersistPropertyBag);
PROBIX_DECLARE_IID(IID_IStorage);
PROBIX_DECLARE_IID(IID_IPersistStorage);
