// The LAS reader: each version and several point data record formats, scale
// and offset, the coordinate system's unit (WKT, GeoTIFF keys, an extended
// record, none), withheld points, and a table of damaged headers and records
// that must each give a clear ReadError naming the field.

#include "readers/point_files.h"
#include "readers/temp_file.h"
#include "readers/scan_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace graniq::readers {
namespace {

using graniq_test::LasRecord;
using graniq_test::LasSpec;
using graniq_test::LasVlr;

using graniq_test::writeTemp;

const std::vector<LasRecord> kRecords = {
    {0, 0, 0}, {1500, -2500, 40}, {-700, 300, -90, true}, {2100, 1200, 15}, {35, -1700, 60},
};

LasSpec spec(int minor, int format, int record_bytes = 0) {
  LasSpec s;
  s.minor = minor;
  s.format = format;
  s.record_bytes = record_bytes;
  s.scale = {0.001, 0.0005, 0.0001};
  s.offset = {120.5, -40.25, 7.0};
  return s;
}

LasSpec with(LasSpec s, const LasVlr& vlr, bool extended = false) {
  (extended ? s.evlrs : s.vlrs).push_back(vlr);
  return s;
}

constexpr double kFoot = 0.3048;
constexpr double kUsFoot = 1200.0 / 3937.0;

struct Good {
  const char* name;
  LasSpec spec;
  double lateral_m;   // metres per unit of x and y
  double vertical_m;  // of z
  const char* unit;
};

class LasGood : public ::testing::TestWithParam<Good> {};

TEST_P(LasGood, ReadsScaledPointsInMillimetres) {
  const Good& c = GetParam();
  const Scan scan = readScan(writeTemp(std::string(c.name) + ".las", graniq_test::lasFile(kRecords, c.spec)), {});
  EXPECT_EQ(scan.format, "las");
  EXPECT_EQ(scan.source_unit, c.unit);
  EXPECT_EQ(scan.invalid_count, 1u);  // the withheld point
  ASSERT_EQ(scan.points.size(), kRecords.size() - 1);
  std::size_t j = 0;
  for (const LasRecord& r : kRecords) {
    if (r.withheld) continue;
    const gq_point& p = scan.points[j++];
    EXPECT_DOUBLE_EQ(p.x, (r.x * c.spec.scale[0] + c.spec.offset[0]) * c.lateral_m * 1000) << j;
    EXPECT_DOUBLE_EQ(p.y, (r.y * c.spec.scale[1] + c.spec.offset[1]) * c.lateral_m * 1000) << j;
    EXPECT_DOUBLE_EQ(p.z, (r.z * c.spec.scale[2] + c.spec.offset[2]) * c.vertical_m * 1000) << j;
  }
}

const char* const kProjectedFeet =
    "PROJCS[\"NAD83 / Some State (ft)\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
    "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"scale_factor\",0.9999],UNIT[\"foot\",0.3048,"
    "AUTHORITY[\"EPSG\",\"9002\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]";

const char* const kCompoundMetreUsFoot =
    "COMPD_CS[\"UTM + height\",PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\",UNIT[\"degree\",0.01745]],"
    "UNIT[\"metre\",1]],VERT_CS[\"NAVD88 height (ftUS)\",VERT_DATUM[\"North American Vertical Datum 1988\",2005],"
    "UNIT[\"US survey foot\",0.304800609601219]]]";

const char* const kWkt2UsFoot =
    "PROJCRS[\"Example (ftUS)\",BASEGEOGCRS[\"NAD83\",ANGLEUNIT[\"degree\",0.0174532925199433]],"
    "CONVERSION[\"TM\",METHOD[\"Transverse Mercator\"]],CS[Cartesian,2],"
    "AXIS[\"easting (X)\",east,LENGTHUNIT[\"US survey foot\",0.304800609601219]],"
    "AXIS[\"northing (Y)\",north,LENGTHUNIT[\"US survey foot\",0.304800609601219]]]";

const Good kGood[] = {
    {"v12_format0", spec(2, 0), 1, 1, "m"},
    {"v12_format3", spec(2, 3), 1, 1, "m"},
    {"v11_format1", spec(1, 1), 1, 1, "m"},
    {"v13_format5", spec(3, 5), 1, 1, "m"},
    {"v14_format6", spec(4, 6), 1, 1, "m"},
    {"v14_format10_extra_bytes", spec(4, 10, 75), 1, 1, "m"},
    {"v14_format1_legacy_count", spec(4, 1), 1, 1, "m"},
    {"wkt_feet", with(spec(2, 0), graniq_test::lasWkt(kProjectedFeet)), kFoot, kFoot, "ft"},
    {"wkt_compound_metre_us_foot", with(spec(4, 6), graniq_test::lasWkt(kCompoundMetreUsFoot)), 1, kUsFoot, "mixed"},
    {"wkt2_axis_units", with(spec(4, 7), graniq_test::lasWkt(kWkt2UsFoot)), kUsFoot, kUsFoot, "us-ft"},
    {"geotiff_us_feet", with(spec(2, 1), graniq_test::lasGeoKeys({{1024, 1}, {3072, 2263}, {3076, 9003}})), kUsFoot,
     kUsFoot, "us-ft"},
    {"geotiff_metre_vertical_feet", with(spec(3, 0), graniq_test::lasGeoKeys({{3076, 9001}, {4099, 9002}})), 1, kFoot,
     "mixed"},
    {"other_records_ignored", with(with(spec(2, 0), LasVlr{"LASF_Spec", 4, std::string(192, 'e')}),
                                    LasVlr{"someone", 2112, "not a WKT"}), 1, 1, "m"},
    {"evlr_wkt_feet", with(spec(4, 6), graniq_test::lasWkt(kProjectedFeet), true), kFoot, kFoot, "ft"},
};

INSTANTIATE_TEST_SUITE_P(Table, LasGood, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

// The same surface written in metres and in feet reads as the same millimetres.
TEST(Las, UnitOfTheCoordinateSystemDoesNotChangeTheSurface) {
  std::vector<LasRecord> metres, feet;
  for (int i = 0; i < 20; ++i) {
    const double mm[3] = {304.8 * i, 609.6 * (i % 4), 3.048 * (i % 3)};
    // Steps of 1 um and of 0.00001 ft both hold these exactly.
    metres.push_back(LasRecord{int32_t(std::lround(mm[0] / 1000 / 1e-6)), int32_t(std::lround(mm[1] / 1000 / 1e-6)),
                               int32_t(std::lround(mm[2] / 1000 / 1e-6))});
    feet.push_back(LasRecord{int32_t(std::lround(mm[0] / 304.8 / 1e-5)), int32_t(std::lround(mm[1] / 304.8 / 1e-5)),
                             int32_t(std::lround(mm[2] / 304.8 / 1e-5))});
  }
  LasSpec in_metres;
  in_metres.scale = {1e-6, 1e-6, 1e-6};
  LasSpec in_feet = with(in_metres, graniq_test::lasWkt(kProjectedFeet));
  in_feet.scale = {1e-5, 1e-5, 1e-5};
  const Scan a = readScan(writeTemp("same_m.las", graniq_test::lasFile(metres, in_metres)), {});
  const Scan b = readScan(writeTemp("same_ft.las", graniq_test::lasFile(feet, in_feet)), {});
  ASSERT_EQ(a.points.size(), b.points.size());
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    EXPECT_NEAR(a.points[i].x, b.points[i].x, 1e-9) << i;
    EXPECT_NEAR(a.points[i].y, b.points[i].y, 1e-9) << i;
    EXPECT_NEAR(a.points[i].z, b.points[i].z, 1e-9) << i;
  }
}

// Bounds a half step too tight still hold every point: writers round them.
TEST(Las, BoundsWithinAScaleStepAreAccepted) {
  LasSpec s = spec(2, 0);
  s.bounds_from_records = false;
  s.min = {-700 * 0.001 + 120.5 + 0.0005, -2500 * 0.0005 - 40.25, -90 * 0.0001 + 7.0};
  s.max = {2100 * 0.001 + 120.5 - 0.0005, 1200 * 0.0005 - 40.25, 60 * 0.0001 + 7.0};
  EXPECT_EQ(readScan(writeTemp("tight.las", graniq_test::lasFile(kRecords, s)), {}).points.size(), 4u);
}

struct Bad {
  const char* name;
  std::string bytes;
  const char* message;
  const char* file_name = "bad.las";
};

class LasBad : public ::testing::TestWithParam<Bad> {};

TEST_P(LasBad, GivesAClearReadError) {
  const Bad& c = GetParam();
  const std::string path = writeTemp(c.file_name, c.bytes);
  std::string message = "(no error)";
  try {
    readScan(path, {});
  } catch (const ReadError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find(c.message), std::string::npos) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
}

template <typename T>
std::string patched(std::string file, std::size_t at, T value) {
  graniq_test::putBytes(file, at, value);
  return file;
}

LasSpec outOfBounds(int axis) {
  LasSpec s = spec(2, 0);
  s.bounds_from_records = false;
  s.min = {120.5 - 0.7, -40.25 - 1.25, 7.0 - 0.009};
  s.max = {120.5 + 2.1, -40.25 + 0.6, 7.0 + 0.006};
  s.max[axis] -= 3 * s.scale[axis];  // the largest value lies 3 steps outside
  return s;
}

const std::string kGood12 = graniq_test::lasFile(kRecords, spec(2, 0));
const std::string kGood14 = graniq_test::lasFile(kRecords, spec(4, 6));

const Bad kBad[] = {
    {"x_outside_bounds", graniq_test::lasFile(kRecords, outOfBounds(0)),
     "point 4 of 5: X 122.59999999999999 lies outside the header's Min X 119.8 and Max X 122.59699999999999"},
    {"z_outside_bounds", graniq_test::lasFile(kRecords, outOfBounds(2)), "point 5 of 5: Z 7.0060000000000002 lies outside"},
    {"truncated_records", kGood12.substr(0, kGood12.size() - 7),
     "declares 5 point records of at least 20 bytes each, but only 93 bytes follow the header"},
    {"record_length_too_short", patched<uint16_t>(kGood12, 105, 18),
     "Point Data Record Length 18 is shorter than the 20 bytes of point data record format 0"},
    {"record_length_larger_than_the_records", patched<uint16_t>(kGood12, 105, 26),
     "declares 5 point records of at least 26 bytes each, but only 100 bytes follow the header"},
    {"laz_compression_bit", patched<uint8_t>(kGood12, 104, 0x80), "LAZ (compressed LAS) is not supported"},
    {"laz_vlr", graniq_test::lasFile(kRecords, with(spec(2, 0), LasVlr{"laszip encoded", 22204, std::string(34, '\0')})),
     "LAZ (compressed LAS) is not supported"},
    {"format_11", patched<uint8_t>(kGood12, 104, 11), "Point Data Record Format 11 is not one of 0 to 10"},
    {"version_2", patched<uint8_t>(kGood12, 24, 2), "LAS version 2.2 is not supported (1.0 to 1.4)"},
    {"header_size_too_small", patched<uint16_t>(kGood14, 94, 300),
     "Header Size 300 is smaller than the 375 bytes of a LAS 1.4 header"},
    {"offset_inside_header", patched<uint32_t>(kGood12, 96, 100), "Offset to Point Data 100 lies inside the 227-byte header"},
    {"offset_beyond_the_end", patched<uint32_t>(kGood12, 96, 100000), "the file ends before the Offset to Point Data 100000"},
    {"legacy_count_differs", graniq_test::lasFile(kRecords, [] {
       LasSpec s = spec(4, 1);
       s.legacy_count = 4;
       return s;
     }()),
     "Legacy Number of Point Records 4 differs from Number of Point Records 5"},
    {"zero_scale", graniq_test::lasFile(kRecords, [] {
       LasSpec s = spec(2, 0);
       s.scale[1] = 0;
       return s;
     }()),
     "Y Scale Factor is 0; it must be a positive number"},
    {"bounds_out_of_order", graniq_test::lasFile(kRecords, [] {
       LasSpec s = spec(2, 0);
       s.bounds_from_records = false;
       s.min = {0, 5, 0};
       s.max = {1000, 1, 1000};
       return s;
     }()),
     "Min Y 5 and Max Y 1 are not finite bounds in order"},
    {"vlr_past_point_offset",
     patched<uint32_t>(graniq_test::lasFile(kRecords, with(spec(2, 0), graniq_test::lasWkt(kProjectedFeet))), 96, 300),
     "variable length record 1 at byte 227"},
    {"vlr_count_too_large", patched<uint32_t>(kGood12, 100, 1000000),
     "Number of Variable Length Records 1000000 do not fit the 0 bytes before the Offset to Point Data 227"},
    {"geographic_geotiff", graniq_test::lasFile(kRecords, with(spec(2, 0), graniq_test::lasGeoKeys({{1024, 2}}))),
     "the coordinate system is geographic"},
    {"geographic_wkt",
     graniq_test::lasFile(kRecords, with(spec(2, 0), graniq_test::lasWkt("GEOGCS[\"WGS 84\",UNIT[\"degree\",0.0174]]"))),
     "the coordinate system is geographic"},
    {"unknown_geotiff_unit", graniq_test::lasFile(kRecords, with(spec(2, 0), graniq_test::lasGeoKeys({{3076, 9999}}))),
     "the GeoTIFF key ProjLinearUnitsGeoKey gives the unit code 9999, which is not supported"},
    {"broken_wkt", graniq_test::lasFile(kRecords, with(spec(2, 0), graniq_test::lasWkt("PROJCS[\"x\",UNIT[\"foot\",0.3048]"))),
     "the coordinate system WKT cannot be read at byte"},
    {"wkt_unit_without_size",
     graniq_test::lasFile(kRecords, with(spec(2, 0), graniq_test::lasWkt("PROJCS[\"x\",UNIT[\"foot\",-1]]"))),
     "the coordinate system's unit \"foot\" has no positive size in metres"},
    {"short_geokey_directory", graniq_test::lasFile(kRecords, with(spec(2, 0), LasVlr{"LASF_Projection", 34735, std::string(
                                                                      "\1\0\1\0\0\0\x09\0", 8)})),
     "the GeoTIFF key directory declares 9 keys in 8 bytes"},
    {"evlrs_beyond_the_end", patched<uint32_t>(kGood14, 243, 3), "Start of First Extended Variable Length Record 0 lies before the end of the point records at byte 525"},
    {"only_a_signature", "LASF", "the file ends within the public header block (4 of 227 bytes)"},
    {"las_suffix_without_signature", "0 0 0\n", "not a LAS file: it does not start with \"LASF\"", "text.las"},
};

INSTANTIATE_TEST_SUITE_P(Table, LasBad, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace graniq::readers
