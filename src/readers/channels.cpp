// Instruments name their channels freely ("ZSensor", "HeightRetrace",
// "Z-AxisSensor forward", "Topography"), so the default is found by the words
// a height channel's name carries rather than by a list of exact names.

#include "readers/channels.h"

#include "readers/header_text.h"
#include "readers/plausible.h"
#include "readers/length_units.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

namespace graniq::readers {
namespace {

// Words of a measured height: the Z position sensor, not the drive signal.
constexpr std::array<std::string_view, 6> kSensorWords = {"zsensor", "z sensor", "z-sensor", "z-axissensor",
                                                          "height sensor", "z detector"};
// Words of any height channel; "z" counts as the name's first word only.
constexpr std::array<std::string_view, 4> kHeightWords = {"height", "topograph", "z-axis", "depth"};
constexpr std::array<std::string_view, 4> kBackwardWords = {"retrace", "backward", "bwd", "reverse"};

template <std::size_t N>
bool containsAny(std::string_view name, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [name](std::string_view w) { return containsIgnoringCase(name, w); });
}

bool isHeightName(std::string_view name) {
  if (containsIgnoringCase(name, "error")) return false;  // feedback error signals
  const std::string_view trimmed = trimBlanks(name);
  return sameTextIgnoringCase(trimmed.substr(0, trimmed.find(' ')), "z") || containsAny(name, kHeightWords) ||
         containsAny(name, kSensorWords);
}

// Smaller is preferred: a length, not a second (nap) pass, the sensor, forward.
std::tuple<int, int, int, int> defaultRank(const ChannelInfo& channel) {
  return {channel.is_length ? 0 : 1, containsIgnoringCase(channel.name, "nap") ? 1 : 0,
          containsAny(channel.name, kSensorWords) ? 0 : 1, containsAny(channel.name, kBackwardWords) ? 1 : 0};
}

std::string shownName(const std::string& name) { return "'" + printableExcerpt(name, 64) + "'"; }

std::string shownUnit(const ChannelInfo& channel) {
  return channel.unit.empty() ? "no unit" : printableExcerpt(channel.unit, 16);
}

// "0: 'Deflection forward' (N), 1: 'Z-Axis forward' (m), ...", the first 32.
std::string listOf(const std::vector<ChannelInfo>& channels) {
  constexpr std::size_t kShown = 32;
  std::string out;
  for (std::size_t i = 0; i < channels.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(i) + ": " + shownName(channels[i].name) + " (" + shownUnit(channels[i]) + ")";
  }
  if (channels.size() > kShown) out += " and " + std::to_string(channels.size() - kShown) + " more";
  return out;
}

void requireOneWay(const ChannelRequest& request) {
  if (!request.name.empty() && request.index >= 0) {
    throw ReadError("the channel is asked for both by name (" + shownName(request.name) + ") and by index (" +
                    std::to_string(request.index) + "); give one of them");
  }
}

}  // namespace

ChannelInfo describeChannel(std::string name, std::string unit) {
  const bool is_length = metresPerUnit(unit) > 0.0;
  return ChannelInfo{std::move(name), std::move(unit), is_length};
}

std::size_t chooseChannel(const std::vector<ChannelInfo>& channels, const ChannelRequest& request) {
  requireOneWay(request);
  if (request.index >= 0) {
    if (static_cast<std::size_t>(request.index) < channels.size()) return static_cast<std::size_t>(request.index);
    throw ReadError("no channel " + std::to_string(request.index) + ": the file has " +
                    std::to_string(channels.size()) + " channels (" + listOf(channels) + ")");
  }
  if (!request.name.empty()) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (sameTextIgnoringCase(channels[i].name, request.name)) return i;
    }
    throw ReadError("no channel named " + shownName(request.name) + "; the file's channels: " + listOf(channels));
  }
  std::size_t best = channels.size();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (!isHeightName(channels[i].name)) continue;
    if (best == channels.size() || defaultRank(channels[i]) < defaultRank(channels[best])) best = i;
  }
  if (best == channels.size()) {
    throw ReadError("the file has no height channel; choose one of its channels by name or index: " +
                    listOf(channels));
  }
  return best;
}

ChannelKind channelKind(const std::vector<ChannelInfo>& channels, std::size_t i) {
  if (!channels[i].is_length) return ChannelKind::Other;
  return channels.size() == 1 || isHeightName(channels[i].name) ? ChannelKind::Height : ChannelKind::Length;
}

const char* channelKindName(ChannelKind kind) {
  switch (kind) {
    case ChannelKind::Height: return "height";
    case ChannelKind::Length: return "length";
    default: return "other";
  }
}

void checkSoleChannel(const ChannelInfo& channel, const ChannelRequest& request) {
  requireOneWay(request);
  const bool named = !request.name.empty() && sameTextIgnoringCase(channel.name, request.name);
  if (!request.byDefault() && request.index != 0 && !named) {
    const std::string asked = request.name.empty() ? "channel " + std::to_string(request.index)
                                                   : "a channel named " + shownName(request.name);
    throw ReadError(asked + " was asked for, but the file has one channel only (0: " + shownName(channel.name) +
                    " (" + shownUnit(channel) + "))");
  }
  requireLength(channel);
}

void requireLength(const ChannelInfo& channel) {
  if (channel.is_length) return;
  throw ReadError("channel " + shownName(channel.name) +
                  (channel.unit.empty() ? " has no unit" : " is in " + shownUnit(channel)) +
                  ", not a length: it cannot be read as a topography");
}

}  // namespace graniq::readers
