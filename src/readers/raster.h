// One height channel of an instrument file, as the format readers hand it on
// before it becomes points.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace graniq::readers {

// A file that cannot be read as what it claims to be. The message says what
// is wrong (a field, an offset, a size); the caller prefixes the file's name.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A regular grid of heights. Node (row r, column c) sits at x = c * dx_m,
// y = r * dy_m; lateral offsets of the file are dropped (they change no
// roughness result).
struct Raster {
  std::size_t columns = 0;         // along x
  std::size_t rows = 0;            // along y
  double dx_m = 0.0;               // pixel spacing along x, metres, > 0
  double dy_m = 0.0;               // pixel spacing along y, metres, > 0
  std::vector<double> heights_m;   // rows * columns, row-major (r * columns + c), metres;
                                   // NaN marks a pixel the instrument did not measure
  std::string channel;             // the height channel read ("Topography", "ZSensor"),
                                   // empty when the format names none
};

// The binary instrument formats. Each parses the whole file held in `bytes`,
// never reads outside it, checks every size and offset taken from the file
// against the bytes before using it, converts the heights to metres following
// the file's own header, and throws ReadError on anything it cannot use.
Raster readSur(std::string_view bytes);          // Digital Surf SUR
Raster readPlu(std::string_view bytes);          // Sensofar PLU
Raster readAl3d(std::string_view bytes);         // Alicona AL3D
Raster readMetroProDat(std::string_view bytes);  // Zygo MetroPro DAT
Raster readOpd(std::string_view bytes);          // Wyko/Bruker OPD
Raster readNanoscopeDi(std::string_view bytes);  // Bruker Nanoscope DI (the height channel)
Raster readFrt(std::string_view bytes);          // MicroProf FRT

// Whether the first bytes of a file (at most its first 4 KiB) carry the
// format's signature; used to recognise a file whatever its name.
bool looksLikeSur(std::string_view head);
bool looksLikePlu(std::string_view head);
bool looksLikeAl3d(std::string_view head);
bool looksLikeMetroProDat(std::string_view head);
bool looksLikeOpd(std::string_view head);
bool looksLikeNanoscopeDi(std::string_view head);
bool looksLikeFrt(std::string_view head);

}  // namespace graniq::readers
