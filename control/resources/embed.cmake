# Writes the module's resource table as C++ (cmake -DOUTPUT=file.cpp -P embed.cmake): each
# bitmap as its BMP file without the 14-byte file header, as bitmap resources carry it, and the
# string table's entries as UTF-8. Language 1033 (US English) throughout.
set(BITMAPS "1=toolbox.bmp" "201=banner.bmp" "202=face.bmp")
set(STRINGS "1=Probix Control")

function(hex_to_array hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

set(arrays "")
set(records "")
foreach(entry ${BITMAPS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 id)
  list(GET parts 1 file)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/${file}" hex HEX)
  string(SUBSTRING "${hex}" 0 4 magic)
  if(NOT magic STREQUAL "424d")
    message(FATAL_ERROR "${file} is not a BMP file")
  endif()
  string(SUBSTRING "${hex}" 28 -1 hex)
  hex_to_array("${hex}" bytes)
  string(APPEND arrays "const BYTE kBitmap${id}[] = {\n    ${bytes}};\n")
  string(APPEND records "    {2, ${id}, 1033, kBitmap${id}, sizeof kBitmap${id}},\n")
endforeach()
foreach(entry ${STRINGS})
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} id)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 text)
  file(WRITE "${OUTPUT}.string" "${text}")
  file(READ "${OUTPUT}.string" hex HEX)
  file(REMOVE "${OUTPUT}.string")
  hex_to_array("${hex}" bytes)
  string(APPEND arrays "const BYTE kString${id}[] = {${bytes}};  // \"${text}\"\n")
  string(APPEND records "    {6, ${id}, 1033, kString${id}, sizeof kString${id}},\n")
endforeach()

file(WRITE "${OUTPUT}.new" "// The resources of the module, made from control/resources by embed.cmake.
#include \"afxwin.h\"

namespace {

${arrays}
const probix::ResourceRecord kRecords[] = {
${records}};

}  // namespace

const AfxResourceTable afx_module_resources = {kRecords, sizeof kRecords / sizeof kRecords[0]};
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
