# Writes OUTPUT, a C++ file defining quillmoor::program::program_icons() over the PNG files
# given in ICONS (a '|'-separated list of SIZE=PATH), smallest first.
string(REPLACE "|" ";" ICONS "${ICONS}")
set(body "")
set(table "")
set(index 0)
foreach(entry ${ICONS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 size)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "constexpr uint8_t kIcon${index}[] = {${bytes}};\n")
  string(APPEND table "    {${size}, kIcon${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from program/icons/ by cmake/embed_icons.cmake; do not edit.
#include <cstdint>

#include \"program/embedded_icons.h\"

namespace quillmoor::program {

namespace {
${body}
constexpr EmbeddedIcon kIcons[] = {
${table}};
}  // namespace

std::span<const EmbeddedIcon> program_icons() { return kIcons; }

}  // namespace quillmoor::program
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
