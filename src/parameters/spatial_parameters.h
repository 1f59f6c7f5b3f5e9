// Spatial parameters of a height map (Sal, Str, Std) through FFTW.
#pragma once

#include <cstddef>

namespace graniq {

// The smallest length at least n whose only prime factors are 2, 3, 5 and 7,
// on which FFTW's transforms are fastest.
std::size_t fftwFriendlySize(std::size_t n);

}  // namespace graniq
