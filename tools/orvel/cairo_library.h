// cairo, loaded the first time a PNG is drawn or its version asked, not at
// every start of orvel: libcairo and the libraries it pulls in (pixman,
// fontconfig, freetype, libpng, the X11 client libraries) cost each command
// a millisecond or more of dynamic loading, and only `range --plot FILE.png`
// draws with them.
//
// Each member is the cairo function of the same name (cairo_move_to as
// move_to), typed from cairo.h, so calls are checked as direct calls are.
//
// Threads: any; the library is loaded once (a function-local static) and
// never unloaded. Failure: Cairo() throws CommandError when libcairo.so.2 or
// one of its functions cannot be found.
#pragma once

#include <cairo.h>

namespace orvel {

// clang-format off
#define ORVEL_CAIRO_FUNCTIONS(X) \
  X(arc) X(create) X(destroy) X(fill) X(image_surface_create) X(line_to) X(move_to) \
  X(new_sub_path) X(paint) X(rectangle) X(rel_line_to) X(restore) X(rotate) X(save) \
  X(select_font_face) X(set_font_size) X(set_line_join) X(set_line_width) X(set_source_rgb) \
  X(show_text) X(status) X(status_to_string) X(stroke) X(surface_destroy) X(surface_flush) \
  X(surface_status) X(surface_write_to_png_stream) X(text_extents) X(translate) \
  X(version_string)
// clang-format on

struct CairoLibrary {
#define ORVEL_CAIRO_MEMBER(name) decltype(&::cairo_##name) name = nullptr;
  ORVEL_CAIRO_FUNCTIONS(ORVEL_CAIRO_MEMBER)
#undef ORVEL_CAIRO_MEMBER
};

const CairoLibrary& Cairo();

}  // namespace orvel
