#include "core/policy/pop_ups.hpp"

#include <algorithm>

#include "core/policy/placement.hpp"

namespace pelmora {
namespace {

// Moves [start, start + length) as little as needed to lie within [low, low + room), or onto low
// when it is longer than the room.
std::int32_t fit_start(std::int32_t start, std::int32_t length, std::int32_t low,
                       std::int32_t room) {
  const std::int64_t high = static_cast<std::int64_t>(low) + room - length;
  return static_cast<std::int32_t>(
      std::max<std::int64_t>(low, std::min<std::int64_t>(start, high)));
}

}  // namespace

LogicalRect place_pop_up(const PopUpPlacementRequest& request) {
  const AskedWindowGeometry& asked = request.asked;
  const std::int32_t default_width =
      std::max(request.opener ? request.opener->width : 0, POP_UP_MIN_WIDTH);
  const std::int32_t default_height =
      std::max(request.opener ? request.opener->height : 0, POP_UP_MIN_HEIGHT);
  LogicalRect rect;
  rect.width = asked.width ? std::max(*asked.width, ENGINE_MIN_WINDOW_SIDE) : default_width;
  rect.height = asked.height ? std::max(*asked.height, ENGINE_MIN_WINDOW_SIDE) : default_height;

  LogicalPoint beside;
  if (request.opener) {
    // Logical pixels are physical ones at scale 1: the conversation windows' cascade, unscaled.
    const PhysicalPoint at =
        cascade_position({request.opener->x, request.opener->y}, 1.0, request.open_windows);
    beside = {at.x, at.y};
  } else if (request.work_area) {
    const LogicalRect& area = *request.work_area;
    beside = {area.x + (area.width - rect.width) / 2, area.y + (area.height - rect.height) / 2};
  }
  rect.x = asked.x.value_or(beside.x);
  rect.y = asked.y.value_or(beside.y);

  if (request.work_area) {
    const LogicalRect& area = *request.work_area;
    rect.width = std::min(rect.width, area.width);
    rect.height = std::min(rect.height, area.height);
    rect.x = fit_start(rect.x, rect.width, area.x, area.width);
    rect.y = fit_start(rect.y, rect.height, area.y, area.height);
  }
  return rect;
}

}  // namespace pelmora
