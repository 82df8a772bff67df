# Writes a C++ source that holds the bytes of an icon file:
#   cmake -DINPUT=kelto.ico -DOUTPUT=app_icon_data.cpp -P icon_data.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],){16}" "\\0\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace kelto {\n\nextern const unsigned char kAppIconIcoBytes[];\nextern const size_t kAppIconIcoSize;\n\nconst unsigned char kAppIconIcoBytes[] = {\n  ${bytes}\n};\nconst size_t kAppIconIcoSize = ${size};\n\n}  // namespace kelto\n")
