/*
 * Parses an accelerator and connects it to an accelerator group kept as data on the window, made
 * by the first binding and reused by later ones.
 */
#include "gtk_window_keys.hpp"

namespace pelmora::gtk {
namespace {

constexpr const char* GROUP_KEY = "pelmora-window-keys";

gboolean run_action(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer action) {
  (*static_cast<std::function<void()>*>(action))();
  // TRUE marks the key as handled, so it goes no further.
  return TRUE;
}

}  // namespace

void bind_window_key(GtkWindow* window, const char* accelerator, std::function<void()> action) {
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator, &key, &modifiers);
  if (key == 0) return;
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), GROUP_KEY));
  if (!group) {
    // The window holds the group and lets it go when it is finalised.
    group = gtk_accel_group_new();
    gtk_window_add_accel_group(window, group);
    g_object_set_data_full(G_OBJECT(window), GROUP_KEY, group, g_object_unref);
  }
  // The closure owns the heap copy of the action and deletes it when finalised.
  GClosure* closure =
      g_cclosure_new(G_CALLBACK(run_action), new std::function<void()>(std::move(action)),
                     [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); });
  // The group takes over the closure's floating reference, so nothing is released here.
  gtk_accel_group_connect(group, key, modifiers, GtkAccelFlags{}, closure);
}

}  // namespace pelmora::gtk
