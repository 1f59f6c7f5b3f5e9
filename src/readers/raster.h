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

// One channel of an instrument file, as the file describes it. Multi-channel
// formats (AFM files: height, amplitude, phase, deflection, trace and retrace)
// list all of theirs; single-channel formats list the one they read.
struct ChannelInfo {
  std::string name;        // as the file names it ("ZSensor", "HeightTrace"), passed through
                           // printableExcerpt (plausible.h) as it enters this field
  std::string unit;        // the unit of its values as the file gives it ("m", "nm", "V", "N"),
                           // empty when the file names none; escaped like the name
  bool is_length = false;  // its values are lengths, so it can be read as a topography
};

// Which channel of a file to read: by name, by position in the file's list,
// or (neither given) the reader's default, the topography.
struct ChannelRequest {
  std::string name;   // empty: not chosen by name
  long index = -1;    // negative: not chosen by position
  bool byDefault() const { return name.empty() && index < 0; }
};

// The axis of a height map along which a scanning instrument (an AFM) drew
// its lines one after another: the fast-scan axis. Each line carries its own
// offset (drift, tip wear, feedback), so a line alignment levels the map's
// rows (x) or its columns (y). Unknown for instruments that do not scan line
// by line (optical profilers) and for files that do not say.
enum class FastAxis {
  unknown = 0,
  x = 1,  // each row of the map is one scan line
  y = 2,  // each column of the map is one scan line
};

// A regular grid of heights. Node (row r, column c) sits at x = c * dx_m,
// y = r * dy_m; lateral offsets of the file are dropped (they change no
// roughness result).
struct Raster {
  std::size_t columns = 0;         // along x
  std::size_t rows = 0;            // along y
  double dx_m = 0.0;               // pixel spacing along x, metres, > 0; 0 (with dy_m) from
                                   // a format that stores no spacing: the caller supplies it
  double dy_m = 0.0;               // pixel spacing along y, metres, > 0 (or 0 as dx_m)
  std::vector<double> heights_m;   // rows * columns, row-major (r * columns + c), metres;
                                   // NaN marks a pixel the instrument did not measure
  std::string channel;             // the height channel read ("Topography", "ZSensor"),
                                   // empty when the format names none; escaped like a
                                   // ChannelInfo name
  std::vector<ChannelInfo> channels;  // every channel of the file, when the reader lists them;
                                      // empty for a reader that knows only its one
  FastAxis fast_axis = FastAxis::unknown;  // the scan lines in this map's orientation (row r at
                                           // y = r dy_m), after whatever mapping the reader does
};

// The instrument formats. Each parses the whole file held in `bytes`, reads
// the channel `channel` asks for (src/readers/channels.h: by default the
// topography; the SUR, PLU, AL3D, MetroPro, OPD and FRT readers know one
// channel and ignore it, and the dispatcher refuses a request they cannot meet),
// never reads outside it, checks every size and offset taken from the file
// against the bytes before using it, converts the heights to metres following
// the file's own header, and throws ReadError on anything it cannot use.
// Spacings and height scales pass the checks of plausible.h, and a height
// they refuse is NaN: every height is NaN or finite within a kilometre.
// The AFM formats (DI, IBW images, NID, Park TIFF, WSxM) state the fast axis,
// GWY when its metadata name it; the others leave it unknown.
Raster readSur(std::string_view bytes, const ChannelRequest& channel = {});          // Digital Surf SUR
Raster readPlu(std::string_view bytes, const ChannelRequest& channel = {});          // Sensofar PLU
Raster readAl3d(std::string_view bytes, const ChannelRequest& channel = {});         // Alicona AL3D
Raster readMetroProDat(std::string_view bytes, const ChannelRequest& channel = {});  // Zygo MetroPro DAT
Raster readOpd(std::string_view bytes, const ChannelRequest& channel = {});          // Wyko/Bruker OPD
Raster readNanoscopeDi(std::string_view bytes, const ChannelRequest& channel = {});  // Bruker Nanoscope DI (its image lists)
Raster readFrt(std::string_view bytes, const ChannelRequest& channel = {});          // MicroProf FRT
Raster readIbw(std::string_view bytes, const ChannelRequest& channel = {});          // Igor binary wave (Asylum AFM)
Raster readNid(std::string_view bytes, const ChannelRequest& channel = {});          // Nanosurf NID
Raster readParkTiff(std::string_view bytes, const ChannelRequest& channel = {});     // Park Systems TIFF
Raster readSdf(std::string_view bytes, const ChannelRequest& channel = {});          // ISO 25178-71 SDF, text or binary
Raster readBcr(std::string_view bytes, const ChannelRequest& channel = {});          // BCR-STM, integer or float
Raster readWsxm(std::string_view bytes, const ChannelRequest& channel = {});         // WSxM image (.top, .stp)
Raster readGwy(std::string_view bytes, const ChannelRequest& channel = {});          // GWY (its images)
Raster readNpy(std::string_view bytes, const ChannelRequest& channel = {});          // NumPy 2-D array, millimetres,
                                                                                     // no spacing (dx_m = dy_m = 0)

// Whether the first bytes of a file (at most its first 4 KiB) carry the
// format's signature; used to recognise a file whatever its name.
bool looksLikeSur(std::string_view head);
bool looksLikePlu(std::string_view head);
bool looksLikeAl3d(std::string_view head);
bool looksLikeMetroProDat(std::string_view head);
bool looksLikeOpd(std::string_view head);
bool looksLikeNanoscopeDi(std::string_view head);
bool looksLikeFrt(std::string_view head);
bool looksLikeIbw(std::string_view head);
bool looksLikeNid(std::string_view head);
bool looksLikeParkTiff(std::string_view head);
bool looksLikeSdf(std::string_view head);
bool looksLikeBcr(std::string_view head);
bool looksLikeWsxm(std::string_view head);
bool looksLikeGwy(std::string_view head);
bool looksLikeNpy(std::string_view head);

}  // namespace graniq::readers
