// Which channel of an instrument file to read: the default (the topography)
// and a caller's request by name or position, one rule for every reader.
#pragma once

#include "readers/raster.h"

#include <cstddef>
#include <string>
#include <vector>

namespace graniq::readers {

// A channel as a file describes it; `is_length` follows from the unit
// (metres, micrometres, nanometres, ...).
ChannelInfo describeChannel(std::string name, std::string unit);

// The position in `channels` of the channel `request` asks for: by name
// (case ignored) or by 0-based index; by default the topography, i.e. of the
// channels named as heights the measured height (a Z sensor) before the drive
// signal (piezo height, Z drive), forward (trace) before backward (retrace),
// lengths before other units, then file order. Does not check the unit: call
// requireLength() on the channel read.
// @pre channels is not empty
// Throws ReadError when the request matches no channel, or by default when no
// channel is named as a height; either message lists the channels.
std::size_t chooseChannel(const std::vector<ChannelInfo>& channels, const ChannelRequest& request);

// What channel `i` of a file's `channels` can be read as: the topography by
// default (a length named as a height, or the only channel of a file and a
// length), the topography when asked for (another length), or nothing.
enum class ChannelKind { Height, Length, Other };
ChannelKind channelKind(const std::vector<ChannelInfo>& channels, std::size_t i);
// "height", "length", "other".
const char* channelKindName(ChannelKind kind);

// For a file of one channel: ReadError unless `request` is the default, index
// 0 or the channel's name (case ignored), or when the channel is not a length.
void checkSoleChannel(const ChannelInfo& channel, const ChannelRequest& request);

// ReadError unless `channel` holds lengths ("channel 'Deflection' is in N, not
// a length: it cannot be read as a topography").
void requireLength(const ChannelInfo& channel);

}  // namespace graniq::readers
