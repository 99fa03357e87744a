/*
 * Paints a laid-out chart onto an in-memory cairo surface and streams that surface to a file as
 * PNG. Draw works from back to front, so the grid lies under the frame and labels, and the data
 * line over them. Drawing errors are checked before the file is opened, so a failed drawing leaves
 * an existing file as it was.
 */
#include "tools/orvel/png_plot.h"

#include <cairo.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>

#include "tools/orvel/cairo_library.h"
#include "tools/orvel/command_error.h"

namespace orvel {
namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { Cairo().surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* context) const { Cairo().destroy(context); }
};
// Closes the file only when an exception leaves WritePngPlot early; the normal path releases the
// pointer and looks at fclose's result itself.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Moves a coordinate to the middle of its pixel, 100.7 to 100.5, so a line one unit wide fills one
// pixel column or row instead of half-shading two.
double Crisp(double value) { return std::floor(value) + 0.5; }

// Splits 0xRRGGBB into cairo's 0 to 1 channels: 0x1F77B4 gives 31, 119 and 180 over 255, about
// 0.12, 0.47 and 0.71.
void Colour(cairo_t* cr, int rgb) {
  Cairo().set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

enum class Anchor { Start, Middle, End };

// cairo starts text at the current point, so the anchor becomes a left edge: text 40 wide, centred
// on x 100, starts at 80. The width depends on the context's font size, which callers set first.
void Text(cairo_t* cr, Pixel at, const std::string& text, Anchor anchor) {
  cairo_text_extents_t extents;
  Cairo().text_extents(cr, text.c_str(), &extents);
  double x = at.x;
  if (anchor == Anchor::Middle) x -= extents.x_advance / 2;
  if (anchor == Anchor::End) x -= extents.x_advance;
  Cairo().move_to(cr, x, at.y);
  Cairo().show_text(cr, text.c_str());
}

void Draw(cairo_t* cr, const Chart& chart) {
  const Box& frame = chart.frame;
  Colour(cr, 0xFFFFFF);
  Cairo().paint(cr);
  Cairo().select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  Colour(cr, 0x000000);
  if (!chart.title.empty()) {
    Cairo().set_font_size(cr, kTitleFontSize);
    Text(cr, chart.titleAnchor, chart.title, Anchor::Middle);
  }
  Cairo().set_font_size(cr, kFontSize);

  Cairo().set_line_width(cr, 1);
  Colour(cr, 0xE4E4E4);
  for (const AxisTick& tick : chart.timeTicks) {
    Cairo().move_to(cr, Crisp(tick.position), frame.top);
    Cairo().line_to(cr, Crisp(tick.position), frame.bottom);
  }
  for (const AxisTick& tick : chart.valueTicks) {
    Cairo().move_to(cr, frame.left, Crisp(tick.position));
    Cairo().line_to(cr, frame.right, Crisp(tick.position));
  }
  // One stroke paints the whole grid and empties the path, so the frame can take its own colour.
  Cairo().stroke(cr);

  Colour(cr, 0x444444);
  Cairo().rectangle(cr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
  for (const AxisTick& tick : chart.timeTicks) {
    Cairo().move_to(cr, Crisp(tick.position), frame.bottom);
    Cairo().rel_line_to(cr, 0, 5);
  }
  for (const AxisTick& tick : chart.valueTicks) {
    Cairo().move_to(cr, frame.left, Crisp(tick.position));
    Cairo().rel_line_to(cr, -5, 0);
  }
  Cairo().stroke(cr);

  Colour(cr, 0x000000);
  for (const AxisTick& tick : chart.valueTicks) {
    for (const std::string& line : tick.lines) Text(cr, tick.anchor, line, Anchor::End);
  }
  for (const AxisTick& tick : chart.timeTicks) {
    Pixel at = tick.anchor;
    for (const std::string& line : tick.lines) {
      Text(cr, at, line, Anchor::Middle);
      at.y += kLineHeight;
    }
  }
  if (!chart.valueTitle.empty()) {
    // Moving the origin to the anchor before turning makes the text rotate about that point, hence
    // {0, 0} below. Without the restore, the time title and the data line would be turned too.
    Cairo().save(cr);
    Cairo().translate(cr, chart.valueTitleAnchor.x, chart.valueTitleAnchor.y);
    Cairo().rotate(cr, -std::numbers::pi / 2);
    Text(cr, {0, 0}, chart.valueTitle, Anchor::Middle);
    Cairo().restore(cr);
  }
  if (!chart.timeTitle.empty()) Text(cr, chart.timeTitleAnchor, chart.timeTitle, Anchor::Middle);

  Colour(cr, 0x1F77B4);
  Cairo().set_line_width(cr, 1.25);
  Cairo().set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const std::vector<Pixel>& run : chart.runs) {
    Cairo().move_to(cr, run.front().x, run.front().y);
    for (const Pixel& point : run) Cairo().line_to(cr, point.x, point.y);
    Cairo().stroke(cr);
  }
  for (const Pixel& marker : chart.markers) {
    // arc joins its start to the current point with a line; a new sub-path keeps one marker from
    // being tied to the one before.
    Cairo().new_sub_path(cr);
    Cairo().arc(cr, marker.x, marker.y, 3, 0, 2 * std::numbers::pi);
  }
  Cairo().fill(cr);

  if (!chart.note.empty()) {
    Colour(cr, 0x666666);
    Text(cr, {(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2}, chart.note,
         Anchor::Middle);
  }
}

// cairo's stream sink: `closure` is the open FILE.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  auto* file = static_cast<std::FILE*>(closure);
  // A short write becomes a cairo error, which comes back as the status in WritePngPlot.
  return std::fwrite(data, 1, length, file) == length ? CAIRO_STATUS_SUCCESS
                                                      : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

void WritePngPlot(const std::filesystem::path& file, const Chart& chart) {
  const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      Cairo().image_surface_create(CAIRO_FORMAT_RGB24, chart.size.width, chart.size.height));
  if (Cairo().surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw CommandError("cannot draw " + file.string() + ": " +
                       Cairo().status_to_string(Cairo().surface_status(surface.get())));
  }
  {
    const std::unique_ptr<cairo_t, ContextDeleter> context(Cairo().create(surface.get()));
    Draw(context.get(), chart);
    // A cairo context keeps its first error and ignores later drawing calls, so one check after
    // Draw covers them all.
    if (Cairo().status(context.get()) != CAIRO_STATUS_SUCCESS) {
      throw CommandError("cannot draw " + file.string() + ": " +
                         Cairo().status_to_string(Cairo().status(context.get())));
    }
  }
  Cairo().surface_flush(surface.get());

  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
  if (!out) throw CommandError(CannotText("write", file, errno));
  // Cleared so that a non-zero value afterwards points to a failed write; if it stays zero,
  // cairo's own status text is the reason given.
  errno = 0;
  const cairo_status_t status =
      Cairo().surface_write_to_png_stream(surface.get(), WriteToFile, out.get());
  const int writeError = errno;
  // Buffered bytes may be written only now, so the result counts. release() keeps FileCloser from
  // closing the file a second time.
  const bool closed = std::fclose(out.release()) == 0;
  if (status != CAIRO_STATUS_SUCCESS) {
    throw CommandError(writeError != 0
                           ? CannotText("write", file, writeError)
                           : CannotText("write", file, Cairo().status_to_string(status)));
  }
  if (!closed) throw CommandError(CannotText("write", file, errno));
}

}  // namespace orvel

#if defined(__SANITIZE_ADDRESS__)
// fontconfig, which cairo asks for the font, keeps blocks it never frees
// (its configuration, loaded once per process). Not ours to fix; the leak
// checker of the sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Without this the checker lists the suppression it used on stderr, after
// orvel's own one line.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
