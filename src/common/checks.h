// Guards shared by the stages that size buffers from outside input.
#pragma once

#include <cstddef>
#include <string>

namespace graniq {

// Throws std::runtime_error naming `what` when count elements of bytes_each
// bytes would not fit into the machine's physical memory (or overflow size_t).
// @param what       the buffer, for the message ("grid of 120 x 80 nodes")
// @param count      number of elements, as a double so that huge requests compare safely
// @param bytes_each size of one element in bytes
void requireMemory(const std::string& what, double count, std::size_t bytes_each);

// Converts a non-negative whole-number double to int, throwing std::runtime_error
// naming `what` when it is not finite or does not fit into int.
int toIntChecked(const std::string& what, double value);

}  // namespace graniq
