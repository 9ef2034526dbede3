// Whether a mount point holds a folder, for the drive maps that look for the mount or drive
// closest to a folder.
#pragma once

#include <string_view>

namespace probix {

// True when `folder` is `point` itself or lies below it; "/" holds every folder. Both are
// absolute, `point` without a trailing slash (except "/" itself).
inline bool mount_point_holds(std::string_view point, std::string_view folder) {
  return point == "/" || folder == point ||
         (folder.starts_with(point) && folder.size() > point.size() && folder[point.size()] == '/');
}

}  // namespace probix
