# Writes the text tables as constant byte arrays into one C++ source file, so the same
# documents reach the exe and the host tests. Run at build time:
#   cmake -DENGLISH=<en.json> -DTURKISH=<tr.json> -DOUTPUT=<file.cpp> -P embed_text_documents.cmake

function(byte_initializer path out_var)
  file(READ "${path}" hex HEX)
  if(hex STREQUAL "")
    message(FATAL_ERROR "text document is empty: ${path}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Sixteen bytes a line (CMake's expressions have no counted repetition).
  string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

byte_initializer("${ENGLISH}" english_bytes)
byte_initializer("${TURKISH}" turkish_bytes)

set(content "// Generated from the text documents by cmake/embed_text_documents.cmake.
#include \"text/text_documents.h\"

namespace setup {
namespace {

constexpr char kEnglishBytes[] = {
    ${english_bytes}};
constexpr char kTurkishBytes[] = {
    ${turkish_bytes}};

}  // namespace

extern const std::string_view english_text_document{kEnglishBytes, sizeof kEnglishBytes};
extern const std::string_view turkish_text_document{kTurkishBytes, sizeof kTurkishBytes};

}  // namespace setup
")

file(WRITE "${OUTPUT}" "${content}")
