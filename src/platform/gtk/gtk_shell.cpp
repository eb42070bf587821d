#include "gtk_shell.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "core/base/web_assets.hpp"
#include "core/policy/local_pages.hpp"
#include "graphics.hpp"
#include "gtk_downloads.hpp"
#include "gtk_environment.hpp"
#include "gtk_sandbox.hpp"
#include "gtk_screens.hpp"
#include "gtk_spelling.hpp"
#include "gtk_window.hpp"
#include "gtk_zoom.hpp"
#include "instance_lock.hpp"
#include "logo_png.hpp"

namespace pelmora::gtk {
namespace {

// Turns a GError into an error value and frees it.
Error take_error(GError* error, std::string_view fallback) {
  Error e{error && error->message ? error->message : std::string(fallback)};
  if (error) g_error_free(error);
  return e;
}

std::string data_dir(const char* base) {
  return std::string(base) + "/" + std::string(app_config().bundle_identifier);
}

// Serves the compiled-in pages of the local origin; what is served, and under which policy, is
// the core's answer.
void serve_local_request(WebKitURISchemeRequest* request, gpointer) {
  auto response = serve_local(app_config(), webkit_uri_scheme_request_get_uri(request));
  if (!response) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = response->body.size();
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
  const std::string mime(response->mime);
  webkit_uri_scheme_response_set_content_type(reply.get(), mime.c_str());
  if (response->csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", response->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// A task handed to the event loop, run once and then freed with its source.
gboolean run_task_once(gpointer task) {
  (*static_cast<std::function<void()>*>(task))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer task) { delete static_cast<std::function<void()>*>(task); }

// Windows and the about panel show the application's own logo rather than the toolkit's
// placeholder. Should the picture not load, the toolkit's default simply stays.
void use_logo_as_window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  const auto* bytes = reinterpret_cast<const guchar*>(LOGO_PNG.data());
  const bool written = gdk_pixbuf_loader_write(loader, bytes, LOGO_PNG.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

}  // namespace

GtkShell::GtkShell(ShellDelegate& delegate, std::filesystem::path extension_dir)
    : delegate_(delegate),
      extension_dir_(std::move(extension_dir)),
      graphics_(rendering_probes(environment_variable(RENDERING_VARIABLE))
                    ? std::async(std::launch::async, probe_graphics)
                    : std::future<Graphics>()) {}

GtkShell::~GtkShell() {
  for (const auto& handle : std::vector(windows_)) (void)handle->close();
}

WebKitWebView* GtkShell::web_view(const Window& window) {
  const auto* handle = dynamic_cast<const GtkWindowHandle*>(&window);
  return handle ? handle->view() : nullptr;
}

WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_.get();
  const std::string data = data_dir(g_get_user_data_dir());
  const std::string cache = data_dir(g_get_user_cache_dir());
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // The engine's smaller caches, for a program that shows one service. With its web-browser
  // model it would also keep the process of every window closed (up to 30 of them here, each a
  // whole page process) for a page to come; so that a closed conversation window gives its
  // memory back, the model must be the engine's setting before the context below is made, which
  // reads it once, and the engine takes it only through a context.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // A page of another site that a link leads to runs in a process of its own, never in the one
  // that runs the service's pages (off by default in this version of the engine's API). Each
  // view redraws itself after such a swap (gtk_process_swap.hpp).
  context_ = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr)));
  confine_web_processes(context_.get());
  // Signed in stays signed in: the service's cookies live in the data folder across runs.
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  const std::string local_scheme(LOCAL_SCHEME);
  webkit_web_context_register_uri_scheme(context_.get(), local_scheme.c_str(), serve_local_request,
                                         this, nullptr);
  // The application's own pages are the application's to show: no page of any other scheme may
  // navigate to them, link to them or frame them (a lure in the application's own look, or a
  // start page that a site opened with the bridge), while the application's own loads and
  // history navigations keep working.
  webkit_security_manager_register_uri_scheme_as_display_isolated(
      webkit_web_context_get_security_manager(context_.get()), local_scheme.c_str());
  webkit_web_context_set_web_extensions_directory(context_.get(), extension_dir_.c_str());
  watch_downloads(context_.get(), *this);

  const auto pem = app_config().trusted_certificate_pem;
  if (!pem.empty()) {
    // One extra certificate for the service host alone (test and demo builds); every other
    // TLS error still fails the load.
    GError* error = nullptr;
    auto cert = GObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), &error));
    if (cert) {
      webkit_web_context_allow_tls_certificate_for_host(
          context_.get(), cert.get(), std::string(app_config().service_host).c_str());
    } else {
      g_error_free(error);
    }
  }
  return context_.get();
}

WebKitSettings* GtkShell::web_settings() {
  if (settings_) return settings_.get();
  settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // Left off, the engine drops a window.open that does not follow a click closely (after a
  // fetch, from a timer) before asking anyone; on, every request reaches the new-window
  // decision, which judges it knowing whether the user asked.
  webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), TRUE);
  const auto choice = choose_rendering(environment_variable(RENDERING_VARIABLE),
                                       [this] { return graphics_.get(); });
  if (choice.warning) g_printerr("%s\n", choice.warning->c_str());
  if (choice.rendering == Rendering::software) {
    webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings_.get();
}

WindowPtr GtkShell::window(std::string_view label) const {
  const auto it =
      std::ranges::find_if(windows_, [&](const auto& handle) { return handle->label() == label; });
  return it == windows_.end() ? nullptr : *it;
}

std::vector<WindowPtr> GtkShell::windows() const { return {windows_.begin(), windows_.end()}; }

Result<WindowPtr> GtkShell::create_window(WindowSpec params) {
  if (window(params.label)) return fail("ya hay una ventana con la etiqueta " + params.label);
  auto handle = std::make_shared<GtkWindowHandle>(*this, params.label, std::move(params.hooks));
  // Every window runs its pages in a process of its own: a page that brings its process down
  // takes only its own window (and the pop-ups it opened) with it, never a reply being typed in
  // another window or a payment in another window's pop-up.
  if (auto built = handle->build(params, web_context(), web_settings(), application_); !built) {
    return tl::unexpected(built.error());
  }
  webkit_web_view_set_zoom_level(handle->view(), page_zoom_);
  report_zoom_input(handle->view(),
                    [this](ZoomChange change) { delegate_.on_zoom(*this, change); });
  windows_.push_back(handle);
  return handle;
}

std::vector<Screen> GtkShell::screens() const { return desktop_screens(); }

void GtkShell::set_page_zoom(double level) {
  page_zoom_ = level;
  for (const auto& handle : windows_) {
    if (WebKitWebView* view = handle->view()) webkit_web_view_set_zoom_level(view, level);
  }
}

void GtkShell::forget(const GtkWindowHandle* handle) {
  std::erase_if(windows_, [&](const auto& h) { return h.get() == handle; });
}

void GtkShell::first_page_shown() {
  // The dictionaries: no start screen has a text field, and they are loaded before the page
  // that follows it has one.
  if (spelling_on_ || !context_) return;
  spelling_on_ = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer context) -> gboolean {
        enable_spell_checking(WEBKIT_WEB_CONTEXT(context));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(context_.get()), g_object_unref);
}

void GtkShell::window_event(GtkWindowHandle& handle, WindowEventKind kind) {
  delegate_.on_window_event(*this, handle, kind);
}

void GtkShell::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new std::function<void()>(std::move(task)),
                  free_task);
}

void GtkShell::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto ms = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXUINT));
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task_once,
                     new std::function<void()>(std::move(task)), free_task);
}

std::optional<std::filesystem::path> GtkShell::user_dir(UserDir which) const {
  const char* dir = nullptr;
  switch (which) {
    case UserDir::config:
      dir = g_get_user_config_dir();
      break;
    case UserDir::downloads:
      // Nothing when the desktop's user-dirs settings name no download folder.
      dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      break;
    case UserDir::home:
      dir = g_get_home_dir();
      break;
    case UserDir::temporary:
      dir = g_get_tmp_dir();
      break;
  }
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

std::string_view GtkShell::download_part_suffix() const {
  // The engine writes a download to this file beside its destination and moves it there when
  // it finishes.
  return ".wkdownload";
}

std::chrono::steady_clock::time_point GtkShell::now() const {
  // CLOCK_MONOTONIC on Linux: it stands still while the computer sleeps.
  return std::chrono::steady_clock::now();
}

void GtkShell::quit() {
  if (application_) g_application_quit(G_APPLICATION(application_));
}

int GtkShell::run(const char* program_name) {
  use_logo_as_window_icon();
  auto application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(
      std::string(app_config().bundle_identifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  application_ = application.get();
  GApplication* app = G_APPLICATION(application_);

  g_signal_connect(app, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     if (g_application_command_line_get_is_remote(line)) {
                       self->delegate_.on_second_launch(*self);
                       return 0;
                     }
                     if (auto started = self->delegate_.on_ready(*self); !started) {
                       std::fprintf(stderr, "%s\n", fatal_message(started.error()).c_str());
                       self->exit_status_ = 1;
                     }
                     return self->exit_status_;
                   }),
                   this);
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     self->delegate_.on_shutdown(*self);
                   }),
                   this);
  // Being asked to stop (log-out, kill) ends the application the same way as quitting does, so
  // the window geometry is kept.
  const auto stop = +[](gpointer p) -> gboolean {
    g_application_quit(G_APPLICATION(p));
    return G_SOURCE_CONTINUE;
  };
  const guint term = g_unix_signal_add(SIGTERM, stop, app);
  const guint interrupt = g_unix_signal_add(SIGINT, stop, app);

  int status = 0;
  GError* error = nullptr;
  // Held from registration until the instance ends: a launch that found no bus to hand over
  // on must not run over the same engine data.
  InstanceLockFile instance_lock;
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr, "%s\n",
                 fatal_message(take_error(error, "no se pudo registrar la aplicación")).c_str());
    status = 1;
  } else if (const auto claim = claim_instance(app, instance_lock); !claim.run) {
    std::fprintf(stderr, "%s\n", claim.notice.c_str());
    status = claim.exit_status;
  } else {
    // Followed from the start, so that what the server reads is known before the first message
    // arrives.
    if (!g_application_get_is_remote(app)) watch_notification_server();
    // Only the program name goes in: the application reads no options, and a later launch with
    // arguments must behave exactly like one without.
    char* argv[] = {const_cast<char*>(program_name), nullptr};
    status = g_application_run(app, 1, argv);
    if (exit_status_ != 0) status = exit_status_;
  }
  g_source_remove(term);
  g_source_remove(interrupt);
  application_ = nullptr;
  return status;
}

}  // namespace pelmora::gtk
