# Turns the song file built from the song sources into a C++ source that
# defines dvz::embeddedSongFile(). Run with -DINPUT=song.dvz -DOUTPUT=file.cpp.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
# Sixteen bytes to a line keeps the generated file readable in a diff tool
# (CMake's regular expressions have no counted repetition, hence the REPEAT).
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the song sources by duvidize-song build; do not edit.
#include \"song/embedded_song.h\"

namespace dvz {
namespace {
const uint8_t songFileBytes[${byteCount}] = {
    ${bytes}
};
}  // namespace

std::span<const uint8_t> embeddedSongFile() { return songFileBytes; }

}  // namespace dvz
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
