#pragma once

// One application window: a GtkWindow holding one WebKitWebView, made by the shell from a
// WindowSpec, and the engine's events of that window turned into the core's values.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <string>

#include "gtk_first_frame.hpp"
#include "seam/shell.hpp"

namespace pelmora::gtk {

class GtkShell;

// The style sheet that gives a window its background colour, the same in every locale.
std::string window_css(const Rgba& colour);

inline Error window_gone() { return Error{"la ventana ya no existe"}; }

// One application window: a GtkWindow holding one WebKitWebView. The handle outlives the widgets;
// once they are destroyed every request fails with window_gone().
class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkShell& shell, std::string label, WindowHooks hooks)
      : shell_(shell), label_(std::move(label)), hooks_(std::move(hooks)) {}

  const std::string& label() const override { return label_; }

  Result<std::string> url() const override {
    if (!view_) return tl::unexpected(window_gone());
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return fail("la ventana no muestra ninguna dirección");
    return std::string(uri);
  }

  Result<bool> has_focus() const override {
    if (!window_) return tl::unexpected(window_gone());
    return gtk_window_is_active(window_) != FALSE;
  }

  Result<> eval(std::string_view script) override {
    if (!view_) return tl::unexpected(window_gone());
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }

  Result<> load(std::string_view url) override {
    if (!view_) return tl::unexpected(window_gone());
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return {};
  }

  Result<> set_title(std::string_view title) override {
    if (!window_) return tl::unexpected(window_gone());
    gtk_window_set_title(window_, std::string(title).c_str());
    return {};
  }

  Result<PhysicalPoint> outer_position() const override {
    if (!window_) return tl::unexpected(window_gone());
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalPoint{x * scale, y * scale};
  }

  Result<double> scale_factor() const override {
    if (!window_) return tl::unexpected(window_gone());
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  }

  Result<Screen> screen() const override;

  Result<> move_to(PhysicalPoint where) override {
    if (!window_) return tl::unexpected(window_gone());
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    gtk_window_move(window_, where.x / scale, where.y / scale);
    return {};
  }

  Result<> unminimize() override {
    if (!window_) return tl::unexpected(window_gone());
    gtk_window_deiconify(window_);
    return {};
  }

  Result<> show() override {
    if (!window_) return tl::unexpected(window_gone());
    show_now(window_);
    return {};
  }

  Result<> focus() override {
    if (!window_) return tl::unexpected(window_gone());
    gtk_window_present(window_);
    return {};
  }

  Result<> focus_with_token(std::string_view activation_token) override {
    if (!window_) return tl::unexpected(window_gone());
    // Read by the next present: X11 startup notification or Wayland activation, by backend.
    const std::string token(activation_token);
    gtk_window_set_startup_id(window_, token.c_str());
    gtk_window_present(window_);
    return {};
  }

  Result<> close() override {
    if (!window_) return tl::unexpected(window_gone());
    gtk_window_close(window_);
    return {};
  }

  Result<> set_badge(std::optional<std::int64_t> count) override;
  Result<> show_saved_download(const SavedDownloadToast& toast) override;  // gtk_download_actions

  Result<> set_attention(bool wanted) override {
    if (!window_) return tl::unexpected(window_gone());
    gtk_window_set_urgency_hint(window_, wanted);  // the urgency hint of X11 window managers
    return {};
  }

  Result<WindowGeometry> geometry() const override {
    if (!window_) return tl::unexpected(window_gone());
    WindowGeometry g;
    gint width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_get_position(window_, &x, &y);
    g.width = width;
    g.height = height;
    g.x = x;
    g.y = y;
    g.prev_x = x;
    g.prev_y = y;
    g.maximized = gtk_window_is_maximized(window_) != FALSE;
    g.fullscreen = fullscreen_;
    g.visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
    g.decorated = gtk_window_get_decorated(window_) != FALSE;
    return g;
  }

  Result<> restore_geometry(const WindowGeometry& g) override {
    if (!window_) return tl::unexpected(window_gone());
    gtk_window_set_decorated(window_, g.decorated);
    gtk_window_resize(window_, static_cast<gint>(std::lround(g.width)),
                      static_cast<gint>(std::lround(g.height)));
    gtk_window_move(window_, g.x, g.y);
    if (g.maximized) gtk_window_maximize(window_);
    if (g.fullscreen) gtk_window_fullscreen(window_);
    if (!g.visible) {
      stop_waiting_for_first_page(window_);
      gtk_widget_hide(GTK_WIDGET(window_));
    } else if (!waiting_for_first_page(window_)) {
      gtk_widget_show(GTK_WIDGET(window_));
    }  // else it shows with its first page, where it was put
    return {};
  }

  // Builds the widgets; on failure nothing is left behind.
  Result<> build(const WindowSpec& params, WebKitWebContext* context, WebKitSettings* settings,
                 GtkApplication* application);

  WebKitWebView* view() const { return view_; }
  const WindowHooks& hooks() const { return hooks_; }

  // The user chose to open uri in a new window (an item of the page's context menu): decided as
  // a click on a link aimed at a new window, and carried out the same way.
  void open_chosen_in_new_window(std::string_view uri);

 private:
  void connect_signals();

  // A call of the page bridge from this window's top-level document (the web-process extension
  // sends it only to the view that owns the page, with that document's address).
  static gboolean page_call(WebKitWebView*, WebKitUserMessage* message, gpointer p);

  // A page's request for a new window, put to the core; what it allows opens as a pop-up.
  static GtkWidget* create_popup(WebKitWebView* opener, WebKitNavigationAction* action, gpointer p);
  // The pop-up the new-window decision allows for request, made from opener; null when none.
  GtkWidget* pop_up_if_allowed(WebKitWebView* opener, const NewWindowRequest& request);

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer p);

  void emit(WindowEventKind kind);

  GtkShell& shell_;
  std::string label_;
  WindowHooks hooks_;
  GtkWindow* window_ = nullptr;  // owned by GTK; null once destroyed
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false;
};

}  // namespace pelmora::gtk
