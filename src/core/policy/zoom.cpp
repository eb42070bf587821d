#include "core/policy/zoom.hpp"

#include <algorithm>
#include <cmath>

namespace pelmora {
namespace {

// Levels this close are the same step: a level read back from text may differ in its last bits.
constexpr double SAME_STEP = 1e-6;

}  // namespace

double zoom_after(double current, ZoomChange change) {
  switch (change) {
    case ZoomChange::reset:
      return DEFAULT_ZOOM;
    case ZoomChange::in:
      for (const double step : ZOOM_STEPS) {
        if (step > current + SAME_STEP) return step;
      }
      return ZOOM_STEPS.back();
    case ZoomChange::out:
      for (auto step = ZOOM_STEPS.rbegin(); step != ZOOM_STEPS.rend(); ++step) {
        if (*step < current - SAME_STEP) return *step;
      }
      return ZOOM_STEPS.front();
  }
  return DEFAULT_ZOOM;
}

std::optional<double> zoom_from_saved(double saved) {
  if (!std::isfinite(saved) || saved < ZOOM_STEPS.front() - SAME_STEP ||
      saved > ZOOM_STEPS.back() + SAME_STEP) {
    return std::nullopt;
  }
  return *std::ranges::min_element(
      ZOOM_STEPS, [&](double a, double b) { return std::abs(a - saved) < std::abs(b - saved); });
}

}  // namespace pelmora
