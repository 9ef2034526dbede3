// Reading a type library image: from a module's ELF section or from a file of its own.
#include "automation/typelib_image.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "probix/seam/text.h"
#include "probix/typelib_format.h"

namespace probix::typelib {

namespace {

namespace fmt = probix::typelib_format;

// Reads the image front to back, little-endian. A read past the end yields zero or empty, leaves
// the position where it was and clears ok_ for good, so callers can run a whole sequence of reads
// and check ok() once afterwards.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  std::uint8_t u8() {
    if (pos_ + 1 > bytes_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  // The low byte comes first: bytes 34 12 give 0x1234.
  std::uint16_t u16() {
    std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  // Built from two u16 reads, low half first: bytes 78 56 34 12 give 0x12345678.
  std::uint32_t u32() {
    std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  // The eight trailing bytes are taken as one checked run: a per-byte loop of u8() makes GCC 12 at
  // -O3 believe the array can be overrun (-Wstringop-overflow).
  GUID guid() {
    // If fewer than eight bytes remain for Data4, it stays zero and the reader has already failed.
    GUID g{};
    g.Data1 = u32();
    g.Data2 = u16();
    g.Data3 = u16();
    std::string_view tail = take(sizeof g.Data4);
    if (!tail.empty()) std::memcpy(g.Data4, tail.data(), tail.size());
    return g;
  }
  // The next `n` bytes, or nothing (and the reader fails) when fewer remain.
  std::string_view take(std::size_t n) {
    if (n > bytes_.size() - pos_) {
      ok_ = false;
      return {};
    }
    std::string_view run = bytes_.substr(pos_, n);
    pos_ += n;
    return run;
  }
  // A u16 byte count comes first, so a string holds at most 65535 bytes. The bytes are then
  // converted with ansi_to_utf16. Since pos_ never exceeds the size, pos_ + n cannot overflow.
  std::u16string text() {
    std::size_t n = u16();
    if (pos_ + n > bytes_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view utf8 = bytes_.substr(pos_, n);
    pos_ += n;
    return ansi_to_utf16(utf8);
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The leading u16 is compared with fmt::kOwnLibrary. On a match, a u16 type index follows and
// ref.import keeps its default. Otherwise the value is an import index and a GUID follows.
TypeRef read_typeref(Reader& r) {
  TypeRef ref;
  std::uint16_t import = r.u16();
  if (import == fmt::kOwnLibrary) {
    ref.index = r.u16();
  } else {
    ref.import = import;
    ref.guid = r.guid();
  }
  return ref;
}

// Only VT_USERDEFINED carries a reference after the two vt bytes.
TypeDescData read_typedesc(Reader& r) {
  TypeDescData desc;
  desc.vt = r.u16();
  if (desc.vt == VT_USERDEFINED) desc.ref = read_typeref(r);
  return desc;
}

// A reference to the own library must index an existing type. Any other reference must index an
// import. This runs after every type is read, so a reference may point to a type later in the
// image.
bool ref_valid(const TypeRef& ref, const LibraryData& library) {
  if (ref.import == kOwnLibrary) return ref.index < library.types.size();
  return static_cast<std::size_t>(ref.import) < library.imports.size();
}

// Covers every place a reference can appear: implemented types, and the user-defined types of
// variables, results and parameters.
bool refs_valid(const LibraryData& library) {
  for (const TypeData& type : library.types) {
    for (const ImplData& impl : type.impls) {
      if (!ref_valid(impl.ref, library)) return false;
    }
    for (const VarData& var : type.vars) {
      if (var.type.vt == VT_USERDEFINED && !ref_valid(var.type.ref, library)) return false;
    }
    for (const FuncData& func : type.funcs) {
      if (func.result.vt == VT_USERDEFINED && !ref_valid(func.result.ref, library)) return false;
      for (const ParamData& param : func.params) {
        if (param.type.vt == VT_USERDEFINED && !ref_valid(param.type.ref, library)) return false;
      }
    }
  }
  return true;
}

// Each distinct (import, guid) pair is kept once, in order of first appearance. That position i is
// what HREFTYPE kImportedRef + i names. For example, two parameters of the same imported type add
// a single entry.
void collect_imported_refs(LibraryData& library) {
  auto note = [&](const TypeRef& ref) {
    if (ref.import == kOwnLibrary) return;
    for (const TypeRef& known : library.imported_refs) {
      if (known.import == ref.import && known.guid == ref.guid) return;
    }
    library.imported_refs.push_back(ref);
  };
  for (const TypeData& type : library.types) {
    for (const ImplData& impl : type.impls) note(impl.ref);
    for (const VarData& var : type.vars) {
      if (var.type.vt == VT_USERDEFINED) note(var.type.ref);
    }
    for (const FuncData& func : type.funcs) {
      if (func.result.vt == VT_USERDEFINED) note(func.result.ref);
      for (const ParamData& param : func.params) {
        if (param.type.vt == VT_USERDEFINED) note(param.type.ref);
      }
    }
  }
}

// Loops because pread may return fewer bytes than asked. End of file (0) and errors (-1) both
// fail, possibly after part of `out` has been filled.
bool read_exact(int fd, void* out, std::size_t size, off_t offset) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, offset);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// What an image is read from: an open file, or the bytes of a whole file already in memory.
class Source {
 public:
  explicit Source(int fd) : fd_(fd) {}
  explicit Source(std::string_view bytes) : bytes_(bytes) {}

  // For in-memory bytes, the test is written as a comparison with the remaining length so that
  // offset + size cannot overflow. For example, with 100 bytes, offset 90 and size 20 fails
  // because 20 > 10.
  bool read(void* out, std::size_t size, std::uint64_t offset) const {
    if (fd_ >= 0) {
      return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
             read_exact(fd_, out, size, static_cast<off_t>(offset));
    }
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
    return true;
  }
  // Moving the file offset with lseek does not disturb read(), because pread takes an explicit
  // offset. An error or an empty file both give 0.
  std::uint64_t size() const {
    if (fd_ < 0) return bytes_.size();
    off_t end = lseek(fd_, 0, SEEK_END);
    return end > 0 ? static_cast<std::uint64_t>(end) : 0;
  }

 private:
  int fd_ = -1;
  std::string_view bytes_;
};

// The content of the section named kTypeLibrarySection of a 64-bit ELF file.
bool read_elf_section(const Source& file, std::string& image) {
  // Only 64-bit ELF with standard-sized section headers and an in-range name-table index is
  // accepted.
  Elf64_Ehdr header;
  if (!file.read(&header, sizeof header, 0)) return false;
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum) {
    return false;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.read(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) {
    return false;
  }
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // The name table and the section are each capped at 1 << 24 bytes (16 MiB).
  if (names.sh_size > (1u << 24)) return false;
  std::string name_table(names.sh_size, '\0');
  if (!file.read(name_table.data(), name_table.size(), names.sh_offset)) return false;
  for (const Elf64_Shdr& section : sections) {
    // A name offset outside the table is skipped. Otherwise strcmp is bounded by c_str()'s
    // terminating null even when the table lacks one.
    if (section.sh_name >= name_table.size()) continue;
    if (std::strcmp(name_table.c_str() + section.sh_name, fmt::kTypeLibrarySection) != 0) continue;
    // The first section with the name decides the result: a SHT_NOBITS or oversized match fails
    // instead of the search going on.
    if (section.sh_type == SHT_NOBITS || section.sh_size > (1u << 24)) return false;
    image.assign(section.sh_size, '\0');
    return file.read(image.data(), image.size(), section.sh_offset);
  }
  return false;
}

// A module with the type-library section, or a type library file.
HRESULT read_image(const Source& file, std::string& image) {
  // The first four bytes choose the route. ELF magic leads to the named section. The type-library
  // magic takes the whole file, between 1 byte and 1 << 24 bytes, as the image. Anything else, or
  // any failure on either route, gives TYPE_E_CANTLOADLIBRARY.
  unsigned char magic[4] = {};
  bool found = false;
  if (file.read(magic, sizeof magic, 0)) {
    if (std::memcmp(magic, ELFMAG, SELFMAG) == 0) {
      found = read_elf_section(file, image);
    } else if (std::memcmp(magic, fmt::kMagic, sizeof magic) == 0) {
      std::uint64_t size = file.size();
      if (size > 0 && size <= (1 << 24)) {
        image.assign(static_cast<std::size_t>(size), '\0');
        found = file.read(image.data(), image.size(), 0);
      }
    }
  }
  return found ? S_OK : TYPE_E_CANTLOADLIBRARY;
}

}  // namespace

// Fields are read in a fixed order: magic, version, library attributes and strings, imports, then
// types with their impls, vars and funcs. `library` is reset only once the magic and version pass.
// A later error leaves it partly filled.
HRESULT parse_image(std::string_view image, LibraryData& library) {
  Reader r(image);
  for (unsigned char c : fmt::kMagic) {
    if (r.u8() != c) return TYPE_E_INVDATAREAD;
  }
  if (r.u16() != fmt::kFormatVersion) return TYPE_E_UNSUPFORMAT;
  // This 16-bit field is read and not used.
  r.u16();

  library = LibraryData{};
  library.attr.guid = r.guid();
  library.attr.wMajorVerNum = r.u16();
  library.attr.wMinorVerNum = r.u16();
  library.attr.lcid = r.u32();
  // Kinds are checked before they become enumerators: a value outside an enumeration is refused.
  std::uint16_t syskind = r.u16();
  // The count loops also stop as soon as the reader fails, so a garbage count in a truncated image
  // ends at the first short read.
  if (syskind > SYS_WIN64) return TYPE_E_INVDATAREAD;
  library.attr.syskind = static_cast<SYSKIND>(syskind);
  library.attr.wLibFlags = r.u16();
  library.help_context = r.u32();
  library.name = r.text();
  library.doc = r.text();
  library.help_file = r.text();

  // The import count is a u16, so at most 65535 imports are read.
  for (std::uint16_t n = r.u16(); n > 0 && r.ok(); --n) {
    ImportData import;
    import.guid = r.guid();
    import.major = r.u16();
    import.minor = r.u16();
    import.name = r.text();
    library.imports.push_back(std::move(import));
  }

  for (std::uint16_t n = r.u16(); n > 0 && r.ok(); --n) {
    TypeData type;
    std::uint8_t kind = r.u8();
    // One byte after the kind is skipped at the next read, as another byte is after each variable
    // kind.
    if (kind >= TKIND_MAX) return TYPE_E_INVDATAREAD;
    type.kind = static_cast<TYPEKIND>(kind);
    r.u8();
    type.flags = r.u16();
    type.guid = r.guid();
    type.help_context = r.u32();
    type.name = r.text();
    type.doc = r.text();
    for (std::uint16_t i = r.u16(); i > 0 && r.ok(); --i) {
      ImplData impl;
      impl.ref = read_typeref(r);
      impl.flags = r.i32();
      type.impls.push_back(impl);
    }
    for (std::uint16_t i = r.u16(); i > 0 && r.ok(); --i) {
      VarData var;
      var.memid = r.i32();
      std::uint8_t var_kind = r.u8();
      if (var_kind > VAR_DISPATCH) return TYPE_E_INVDATAREAD;
      var.kind = static_cast<VARKIND>(var_kind);
      r.u8();
      var.flags = r.u16();
      var.type = read_typedesc(r);
      var.value = r.i32();
      var.name = r.text();
      var.doc = r.text();
      type.vars.push_back(std::move(var));
    }
    for (std::uint16_t i = r.u16(); i > 0 && r.ok(); --i) {
      FuncData func;
      func.memid = r.i32();
      std::uint8_t invoke_kind = r.u8();
      std::uint8_t func_kind = r.u8();
      // Invoke kinds are flag values (1, 2, 4 and 8), so the check tests set membership instead of
      // a range.
      if (invoke_kind != INVOKE_FUNC && invoke_kind != INVOKE_PROPERTYGET &&
          invoke_kind != INVOKE_PROPERTYPUT && invoke_kind != INVOKE_PROPERTYPUTREF) {
        return TYPE_E_INVDATAREAD;
      }
      if (func_kind > FUNC_DISPATCH) return TYPE_E_INVDATAREAD;
      func.invkind = static_cast<INVOKEKIND>(invoke_kind);
      func.funckind = static_cast<FUNCKIND>(func_kind);
      func.flags = r.u16();
      func.result = read_typedesc(r);
      func.name = r.text();
      func.doc = r.text();
      for (std::uint16_t p = r.u16(); p > 0 && r.ok(); --p) {
        ParamData param;
        param.type = read_typedesc(r);
        param.flags = r.u16();
        param.name = r.text();
        func.params.push_back(std::move(param));
      }
      type.funcs.push_back(std::move(func));
    }
    library.types.push_back(std::move(type));
  }
  // The image fails if it was cut short, if bytes remain after the last type, or if a reference
  // points nowhere. Imported references are gathered only for an image that passed.
  if (!r.ok() || !r.at_end() || !refs_valid(library)) return TYPE_E_INVDATAREAD;
  collect_imported_refs(library);
  return S_OK;
}

HRESULT read_image_from_file(const std::string& path, std::string& image) {
  // The descriptor is closed on every path once open succeeds. The Source only borrows it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TYPE_E_CANTLOADLIBRARY;
  HRESULT hr = read_image(Source(fd), image);
  close(fd);
  return hr;
}

// `file` only needs to stay valid for this call, since the image is copied into `image`.
HRESULT read_image_from_bytes(std::string_view file, std::string& image) {
  return read_image(Source(file), image);
}

}  // namespace probix::typelib
