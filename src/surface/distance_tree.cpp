#include "surface/distance_tree.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

namespace graniq {
namespace {

using Vec = std::array<double, 3>;

constexpr std::uint32_t kLeafTriangles = 4;

Vec minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec along(const Vec& a, const Vec& d, double t) { return {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]}; }

// Nearest point of the segment from a to b to p.
Vec closestOnSegment(const Vec& p, const Vec& a, const Vec& b) {
  const Vec ab = minus(b, a);
  const double length2 = dot(ab, ab);
  const double t = length2 > 0.0 ? std::clamp(dot(minus(p, a), ab) / length2, 0.0, 1.0) : 0.0;
  return along(a, ab, t);
}

// Nearest point of triangle abc to p: which corner, edge or the inside holds it
// follows from the signs of the barycentric parts (Ericson, Real-Time Collision
// Detection, 5.1.5).
Vec closestOnTriangle(const Vec& p, const double* t) {
  const Vec a{t[0], t[1], t[2]}, b{t[3], t[4], t[5]}, c{t[6], t[7], t[8]};
  const Vec ab = minus(b, a), ac = minus(c, a), ap = minus(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const Vec bp = minus(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return along(a, ab, d1 / (d1 - d3));
  const Vec cp = minus(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return along(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) return along(b, minus(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double area = va + vb + vc;
  if (!(area > 0.0)) {  // a triangle without area: its nearest edge point
    Vec best = closestOnSegment(p, a, b);
    for (const Vec& q : {closestOnSegment(p, b, c), closestOnSegment(p, c, a)}) {
      if (dot(minus(p, q), minus(p, q)) < dot(minus(p, best), minus(p, best))) best = q;
    }
    return best;
  }
  const double v = vb / area, w = vc / area;
  return {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w};
}

double squaredDistance(const Vec& a, const Vec& b) {
  const Vec d = minus(a, b);
  return dot(d, d);
}

}  // namespace

DistanceTree::DistanceTree(const PolyMesh& surface) {
  triangles_.reserve(surface.size_of_facets());
  std::vector<Vec> centres;
  centres.reserve(surface.size_of_facets());
  for (auto f = surface.facets_begin(); f != surface.facets_end(); ++f) {
    Triangle t{{}, f};
    auto h = f->halfedge();
    Vec centre{0.0, 0.0, 0.0};
    for (int corner = 0; corner < 3; ++corner, h = h->next()) {
      const Point3& p = h->vertex()->point();
      for (int a = 0; a < 3; ++a) {
        t.corners[3 * corner + a] = p[a];
        centre[a] += p[a] / 3.0;
      }
    }
    triangles_.push_back(t);
    centres.push_back(centre);
  }
  if (!triangles_.empty()) build(0, static_cast<std::uint32_t>(triangles_.size()), centres);
}

// Splits the triangles at the median of their centres along the widest extent
// of the centres, until a node holds at most kLeafTriangles.
std::uint32_t DistanceTree::build(std::uint32_t first, std::uint32_t count, std::vector<Vec>& centres) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back({});
  Node node{};
  node.lo.fill(std::numeric_limits<double>::infinity());
  node.hi.fill(-std::numeric_limits<double>::infinity());
  Vec centreLo = node.lo, centreHi = node.hi;
  for (std::uint32_t i = first; i < first + count; ++i) {
    for (int corner = 0; corner < 3; ++corner) {
      for (int a = 0; a < 3; ++a) {
        node.lo[a] = std::min(node.lo[a], triangles_[i].corners[3 * corner + a]);
        node.hi[a] = std::max(node.hi[a], triangles_[i].corners[3 * corner + a]);
      }
    }
    for (int a = 0; a < 3; ++a) {
      centreLo[a] = std::min(centreLo[a], centres[i][a]);
      centreHi[a] = std::max(centreHi[a], centres[i][a]);
    }
  }
  if (count <= kLeafTriangles) {
    node.first = first;
    node.count = count;
    nodes_[index] = node;
    return index;
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (centreHi[a] - centreLo[a] > centreHi[axis] - centreLo[axis]) axis = a;
  }
  // Triangles and centres move together, ordered by the centre along the axis.
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), first);
  const std::uint32_t half = count / 2;
  std::nth_element(order.begin(), order.begin() + half, order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return centres[x][axis] < centres[y][axis] || (centres[x][axis] == centres[y][axis] && x < y);
  });
  std::vector<Triangle> triangles;
  std::vector<Vec> movedCentres;
  for (std::uint32_t i : order) {
    triangles.push_back(triangles_[i]);
    movedCentres.push_back(centres[i]);
  }
  std::copy(triangles.begin(), triangles.end(), triangles_.begin() + first);
  std::copy(movedCentres.begin(), movedCentres.end(), centres.begin() + first);
  build(first, half, centres);
  node.right = build(first + half, count - half, centres);
  nodes_[index] = node;
  return index;
}

DistanceTree::Nearest DistanceTree::closest(const Point3& q) const {
  const Vec p{q.x(), q.y(), q.z()};
  auto boxDistance2 = [&](const Node& n) {
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double outside = std::max({n.lo[a] - p[a], 0.0, p[a] - n.hi[a]});
      d2 += outside * outside;
    }
    return d2;
  };
  double best = std::numeric_limits<double>::infinity();
  Vec bestPoint{};
  std::uint32_t bestTriangle = 0;
  // Nearer child first; a node farther than the best answer so far holds no better one.
  std::uint32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const std::uint32_t index = stack[--top];
    const Node& n = nodes_[index];
    if (boxDistance2(n) > best) continue;
    if (n.count > 0) {
      for (std::uint32_t i = n.first; i < n.first + n.count; ++i) {
        const Vec c = closestOnTriangle(p, triangles_[i].corners.data());
        const double d2 = squaredDistance(p, c);
        if (d2 < best) {
          best = d2;
          bestPoint = c;
          bestTriangle = i;
        }
      }
      continue;
    }
    const std::uint32_t near = index + 1, far = n.right;
    const double dNear = boxDistance2(nodes_[near]), dFar = boxDistance2(nodes_[far]);
    if (dNear <= dFar) {
      stack[top++] = far;
      stack[top++] = near;
    } else {
      stack[top++] = near;
      stack[top++] = far;
    }
  }
  return {Point3(bestPoint[0], bestPoint[1], bestPoint[2]), triangles_[bestTriangle].facet};
}

}  // namespace graniq
