#pragma once

#include "image/image32.h"

namespace setup {

// Darkens the decoded background towards its top, its sides and above all its bottom, so
// the texts drawn over it stand out. Colour bytes are scaled, alpha is kept, so premultiplied
// pixels stay valid.
void darken_background(Image32& image);

// The same darkening one pixel at a time, without the vector instructions: what the tests
// hold darken_background's bytes to.
void darken_background_pixel_by_pixel(Image32& image);

}  // namespace setup
