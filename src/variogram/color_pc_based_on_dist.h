// Colours of the measured points by their distance to the reference surface.
#pragma once

#include "common/cloud.h"

#include <vector>

namespace graniq {

// Colours each point by its distance: red above, blue below the surface, green
// near it, saturating at 1 mm. Point i gets distance i.
// @param distances metres, at least one per point of the cloud
void colorPcBasedOnDist(const std::vector<double>& distances, CloudPtr& cloud);

}  // namespace graniq
