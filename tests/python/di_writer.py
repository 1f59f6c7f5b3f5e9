"""A small multi-channel AFM file (the Nanoscope DI layout: a 4096-byte text header
listing one image per channel, then 16-bit raw values) for the channel tests."""

import numpy as np

HEIGHT = ('S [Height] "Height"', "V [Sens. Zsens] (0.005 V/LSB) 330.0 V")        # drive signal, nm
SENSOR = ('S [ZSensor] "Height Sensor"', "V [Sens. ZsensSens] (0.000375 V/LSB) 24.576 V")  # measured, nm
PHASE = ('S [Phase] "Phase"', "V [Sens. Phase] (0.005 \xb0/LSB) 360 \xb0")        # degrees: no length


def write_di(path, channels, scan_size="5 5 ~m"):
    """channels: ((image data, z scale), raw values as a 2-D int16 array) pairs, in file order."""
    rows, columns = channels[0][1].shape
    channel_bytes = rows * columns * 2
    header = ("\\*File list\r\n\\Version: 0x09010201\r\n\\Data length: 4096\r\n"
              "\\*Ciao scan list\r\n\\Scan Size: 5000 nm\r\n\\@Sens. ZsensSens: V 800.0000 nm/V\r\n"
              "\\@Sens. Zsens: V 20.00000 nm/V\r\n\\@Sens. Phase: V 1.000000\r\n")
    for i, ((image_data, z_scale), _) in enumerate(channels):
        header += ("\\*Ciao image list\r\n\\Data offset: %d\r\n\\Data length: %d\r\n\\Bytes/pixel: 2\r\n"
                   "\\Samps/line: %d\r\n\\Number of lines: %d\r\n\\Scan Size: %s\r\n\\@2:Image Data: %s\r\n"
                   "\\@2:Z scale: %s\r\n" % (4096 + i * channel_bytes, channel_bytes, columns, rows, scan_size,
                                            image_data, z_scale))
    header += "\\*File list end\r\n\x1a"
    data = header.encode("latin-1").ljust(4096, b"\0")
    for _, raw in channels:
        data += np.asarray(raw, dtype="<i2").tobytes()
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def wavy_raw(side=32, seed=0):
    """Raw values of a wavy surface with a little noise, side x side."""
    rng = np.random.default_rng(seed)
    iy, ix = np.mgrid[0:side, 0:side]
    return (3000 * np.sin(ix / 4.0) * np.cos(iy / 5.0) + rng.normal(0, 200, (side, side))).astype(np.int16)
