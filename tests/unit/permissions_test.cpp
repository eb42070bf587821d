#include <gtest/gtest.h>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/policy/permissions.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

constexpr PermissionKind ALL_KINDS[] = {
    PermissionKind::geolocation,
    PermissionKind::notifications,
    PermissionKind::camera,
    PermissionKind::microphone,
    PermissionKind::screen_capture,
    PermissionKind::clipboard_read,
    PermissionKind::pointer_lock,
    PermissionKind::device_info,
    PermissionKind::website_data_access,
    PermissionKind::screen_wake_lock,
    PermissionKind::media_key_system,
    PermissionKind::media_plugins,
    PermissionKind::other,
};

// Every window the application makes answers for itself and the pop-ups of its pages, and no
// page gets any powerful feature, not even one the shell could not name.
TEST(PermissionsTest, EveryWindowRefusesEveryKind) {
  testing::FakeShell shell;
  const std::string page = std::string(SERVICE_ORIGIN) + "/admin";
  for (const char* label : {"main", "conv-7"}) {
    const WindowSpec params = window_spec(shell, label, page, "Pelmora", 1360, 880).value();
    ASSERT_TRUE(params.hooks.decide_permission) << label;
    for (const PermissionKind kind : ALL_KINDS) {
      EXPECT_EQ(params.hooks.decide_permission(kind), PermissionAnswer::deny)
          << label << " kind " << static_cast<int>(kind);
    }
  }
}

}  // namespace
}  // namespace pelmora
