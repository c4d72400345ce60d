#pragma once
// The comparison picture of ombrel-render: the input's and the output's
// spectrograms one above the other (time across, log frequency up, level as
// colour) with axes and a colour legend, drawn with cairo into a PNG.
//
// Levels are dB relative to full scale, where a full-scale sine reads 0 dB. The
// colour scale always reaches the loudest level in either picture, so an output
// that runs above full scale is shown as loud as it is, never clipped.
#include <string>
#include <vector>

namespace ombrel_render {

struct Signal {
  const std::vector<std::vector<float>>* channels;  // 1 or 2, equal lengths
  double peak_db;                                   // sample peak in dBFS
};

struct Picture {
  int width = 0;
  int height = 0;
  double top_db = 0.0;     // the colour scale's top (at least the loudest cell)
  double loudest_db = 0.0; // the loudest spectrogram cell in either signal
};

// Draws the picture of `input` over `output` at `rate` and writes it as a PNG to
// `path`. Answers the picture's size and scale; throws std::runtime_error with a
// short lower-case reason when the file cannot be written. Both signals must hold
// at least one sample.
Picture write_compare(const std::string& path, const Signal& input, const Signal& output, int rate);

}  // namespace ombrel_render
