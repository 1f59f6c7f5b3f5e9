"""Writes small X3P files (ISO 25178-72) for the tests."""

import zipfile

import numpy as np

_FORMATS = {"I": "<i2", "L": "<i4", "F": "<f4", "D": "<f8"}


def _axis(name, axis_type, data_type=None, increment=None, offset=None):
    parts = ["<%s><AxisType>%s</AxisType>" % (name, axis_type)]
    if data_type:
        parts.append("<DataType>%s</DataType>" % data_type)
    if increment is not None:
        parts.append("<Increment>%r</Increment>" % increment)
    if offset is not None:
        parts.append("<Offset>%r</Offset>" % offset)
    parts.append("</%s>" % name)
    return "".join(parts)


def main_xml(size_x, size_y, *, data_type="D", dx=1e-5, dy=1e-5, z_increment=None, offsets=(0.0, 0.0, 0.0),
             data="link", x_axis_type="I", feature="SUR", valid_link=False, datums=None,
             record2="<Date>2026-01-01T00:00:00</Date>"):
    record3 = ("<MatrixDimension><SizeX>%d</SizeX><SizeY>%d</SizeY><SizeZ>1</SizeZ></MatrixDimension>"
               % (size_x, size_y))
    if data == "link":
        record3 += "<DataLink><PointDataLink>bindata/data.bin</PointDataLink>"
        if valid_link:
            record3 += "<ValidPointsLink>bindata/valid.bin</ValidPointsLink>"
        record3 += "</DataLink>"
    elif data == "list":
        record3 += "<DataList>%s</DataList>" % "".join(
            "<Datum/>" if d is None else "<Datum>%r</Datum>" % d for d in datums)
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<p:ISO5436_2 xmlns:p="http://www.opengps.eu/2008/ISO5436_2">'
        "<Record1><Revision>ISO5436 - 2000</Revision><FeatureType>%s</FeatureType><Axes>%s%s%s</Axes></Record1>"
        "<Record2>%s</Record2>"
        "<Record3>%s</Record3>"
        "<Record4><ChecksumFile>md5checksum.hex</ChecksumFile></Record4>"
        "</p:ISO5436_2>" % (
            feature,
            _axis("CX", x_axis_type, "D", dx, offsets[0]),
            _axis("CY", "I", "D", dy, offsets[1]),
            _axis("CZ", "A", data_type, z_increment, offsets[2]),
            record2, record3))


def write_x3p(path, stored, *, data_type="D", valid=None, data="link", omit_block=False, **kwargs):
    """`stored`: (SizeY, SizeX) heights in stored units (NaN for invalid float points);
    `valid`: optional boolean mask written as the validity bit mask."""
    stored = np.asarray(stored)
    size_y, size_x = stored.shape
    datums = None
    if data == "list":
        datums = [None if np.isnan(v) else float(v) for v in stored.ravel()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main.xml", main_xml(size_x, size_y, data_type=data_type, data=data,
                                              valid_link=valid is not None, datums=datums, **kwargs))
        if data == "link" and not omit_block:
            archive.writestr("bindata/data.bin", stored.astype(_FORMATS[data_type]).tobytes())
        if valid is not None:
            archive.writestr("bindata/valid.bin", np.packbits(np.asarray(valid).ravel(),
                                                              bitorder="little").tobytes())
        archive.writestr("md5checksum.hex", "0" * 32 + " *main.xml\n")
