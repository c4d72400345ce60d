#pragma once
// The editor's colours. While a view renders, its state's theme is the thread's
// current theme; drawing code of panels, dialogs and editor widgets reads it
// with `current`.
#include <array>
#include <cstdint>

namespace lattica {

struct Theme {
  using Rgba = std::array<std::uint8_t, 4>;
  // panel background, outline, text, dimmed text, close glyph at rest, hover
  // fill, selection fill, accent, scrollbar track, scrollbar thumb.
  std::array<Rgba, 10> colours = {{
      {24, 24, 27, 255},
      {220, 220, 220, 90},
      {237, 237, 237, 255},
      {237, 237, 237, 96},
      {180, 180, 186, 255},
      {255, 255, 255, 18},
      {226, 38, 46, 150},
      {255, 107, 96, 255},
      {255, 255, 255, 14},
      {255, 255, 255, 70},
  }};

  const Rgba& panel() const { return colours[0]; }
  const Rgba& outline() const { return colours[1]; }
  const Rgba& text() const { return colours[2]; }
  const Rgba& dimmed_text() const { return colours[3]; }
  const Rgba& close_glyph() const { return colours[4]; }
  const Rgba& hover() const { return colours[5]; }
  const Rgba& selection() const { return colours[6]; }
  const Rgba& accent() const { return colours[7]; }
  const Rgba& scroll_track() const { return colours[8]; }
  const Rgba& scroll_thumb() const { return colours[9]; }

  bool operator==(const Theme&) const = default;

  // [main-thread] The thread's current theme (the default theme outside `with`).
  static const Theme& current();

  // Installs a theme as the thread's current one for the guard's lifetime and
  // restores the previous one on every exit.
  class With {
   public:
    explicit With(const Theme& theme);
    ~With();
    With(const With&) = delete;
    With& operator=(const With&) = delete;

   private:
    const Theme* previous_;
  };
};

}  // namespace lattica
