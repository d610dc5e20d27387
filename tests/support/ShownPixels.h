// The pixels of a picture as a viewer shows it, read from the PNM files the codec libraries' own
// tools write, turned by an Exif orientation, and how close two such pictures are (PSNR). The
// corpus tests compare phone photos of 16 megapixels this way, hundreds of times a run: the pixels
// are mapped (a PNM file's own pages, or fresh anonymous ones) rather than copied into the heap, and
// the file of these loops is compiled with optimisation in every build (tests/support/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct ShownPicture {
  int width = 0, height = 0;
  const uint8_t* rgb = nullptr;   // row by row, 3 bytes a pixel
  std::shared_ptr<void> storage;  // the mapping that holds them
  size_t bytes() const { return size_t(width) * size_t(height) * 3; }
};

// A binary PNM file (P6 colour or P5 grey, 8 bits a sample) as RGB pixels; false when the file is
// not one.
bool readPnmPixels(const std::string& path, ShownPicture& out);

// The picture turned by an Exif orientation (2-8; 1 and others leave it as it is).
ShownPicture orientedPixels(const ShownPicture& picture, int orientation);

// Peak signal-to-noise ratio of b against a in dB over the colour channels; infinity when equal, -1
// when their sizes differ or either has no pixels.
double psnr(const ShownPicture& a, const ShownPicture& b);
