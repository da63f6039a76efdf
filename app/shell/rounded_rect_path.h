// A rectangle path with a corner radius and a free choice of rounded corners, in coordinates
// where y grows upwards. Corner bits: 1 upper left, 2 lower left, 4 upper right, 8 lower right.
#pragma once

#include <vector>

struct PathRect {
  double x, y, width, height;
};

struct PathElement {
  enum Kind { kMove, kLine, kArc, kClose } kind;
  double x = 0, y = 0;  // the point of a move or line; the centre of an arc
  double radius = 0, start_deg = 0, end_deg = 0;  // arcs run counter-clockwise
};

// The radius is cut to half the shorter side; corners are visited lower left, lower right,
// upper right, upper left; an arc begins the path with a move, or joins it with a line.
std::vector<PathElement> RoundedRectPath(const PathRect &rect, double radius, unsigned corners = 15);

// The points a path passes through: moves, line ends, and each arc's start and end.
std::vector<std::pair<double, double>> PathVertices(const std::vector<PathElement> &path);
