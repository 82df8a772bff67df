#pragma once

// Where the system keeps its fonts: fontconfig on Linux. GUI thread only.

#include "base/error.h"
#include "gui/fonts.h"

namespace kelto {

// The window's faces. Fails with a message naming the packages to install
// when no installed font has Chinese glyphs.
Result<FontFaces> FindFontFaces();

// An installed face that has a glyph for `c`; an error when none has.
Result<FontFace> FindFaceForCodePoint(char32_t c);

}  // namespace kelto
