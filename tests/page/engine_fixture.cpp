/*
 * Drives a real GTK and WebKit shell from one thread: tests open windows, run scripts in their
 * pages, send input through xdotool and steer a control server over HTTP. Nearly every wait goes
 * through wait_until, which runs the main loop between checks, so script results, window events
 * and posted tasks arrive while a test waits. The shell and its delegate are shared by the tests
 * of a suite, while the control client is made anew for each test. Input helpers turn page or
 * widget coordinates into screen coordinates before moving the pointer.
 */
#include "engine_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "core/app/window_rules.hpp"
#include "core/base/windows.hpp"

namespace pelmora::testing {

std::unique_ptr<RecordingDelegate> EngineTest::delegate_;
std::unique_ptr<gtk::GtkShell> EngineTest::shell_;

// An unset variable leaves the base empty rather than failing here; the first request then throws
// with the variable's name.
StandIn::StandIn() : session_(soup_session_new()) {
  const char* control = std::getenv("PELMORA_STANDIN_CONTROL");
  base_ = control ? control : "";
}

StandIn::~StandIn() { g_object_unref(session_); }

std::string StandIn::get(const std::string& path) { return request("GET", path, ""); }

std::string StandIn::post(const std::string& path, const std::string& json) {
  return request("POST", path, json);
}

// Sends one request synchronously and returns the body. The call blocks without going through
// wait_until, so a condition that uses it holds up the loop until the reply is in. Transport
// failures and any status outside 200 to 299 throw, so callers only ever see the body of a
// successful answer.
std::string StandIn::request(const char* method, const std::string& path, const std::string& body) {
  if (base_.empty()) throw std::runtime_error("PELMORA_STANDIN_CONTROL is not set");
  SoupMessage* message = soup_message_new(method, (base_ + path).c_str());
  if (!message) throw std::runtime_error("bad control address " + base_ + path);
  if (std::string(method) == "POST") {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message, "application/json", bytes);
    g_bytes_unref(bytes);
  }
  GError* error = nullptr;
  GBytes* reply = soup_session_send_and_read(session_, message, nullptr, &error);
  // Read before the message is released, as the status belongs to it.
  const guint status = soup_message_get_status(message);
  g_object_unref(message);
  if (!reply) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("stand-in control " + path + ": " + text);
  }
  gsize size = 0;
  // The data pointer can be null for an empty body, hence the fallback; the text is copied out
  // before the bytes are released.
  const auto* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(reply);
  if (status < 200 || status >= 300) {
    throw std::runtime_error("stand-in control " + path + " answered " + std::to_string(status));
  }
  return text;
}

// Runs once per suite. GTK must be initialised before any widget exists, and the shell is given a
// reference to the delegate, so the delegate is made first.
void EngineTest::SetUpTestSuite() {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display for page tests");
  delegate_ = std::make_unique<RecordingDelegate>();
  install_window_rules(apply_window_rules);
  shell_ = std::make_unique<gtk::GtkShell>(*delegate_, PELMORA_EXTENSION_DIR);
}

// The reverse of the set-up order: the shell goes while the delegate it refers to is still alive.
void EngineTest::TearDownTestSuite() {
  shell_.reset();
  delegate_.reset();
}

// The delegate outlives a single test, so the calls recorded by the previous one are cleared here.
void EngineTest::SetUp() {
  delegate_->calls.clear();
  stand_in_ = std::make_unique<StandIn>();
  stand_in_->reset();
}

// Closing is followed by a wait, up to five seconds, for the shell's list to empty, so that the
// next test does not start with this one's windows.
void EngineTest::TearDown() {
  for (const auto& window : shell_->windows()) (void)window->close();
  wait_until([] { return shell_->windows().empty(); }, std::chrono::seconds(5));
  stand_in_->reset();
}

// Returns once the window is mapped, which says nothing about the page: it may still be loading.
// Use open_ready where the document matters. A window that cannot be made or never maps throws.
WindowPtr EngineTest::open(const std::string& label, const std::string& url) {
  const double width = window_kind(label) == WindowKind::main ? 1360 : 560;
  const double height = window_kind(label) == WindowKind::main ? 880 : 820;
  auto made = create_window(*shell_, label, url, "Prueba", width, height);
  if (!made) throw std::runtime_error("create_window: " + made.error().message);
  // A window appears once its first page can draw (or after a short wait): the tests, like the
  // person at the keyboard, act on it once it is on the screen with its first frame drawn.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(**made)));
  if (!wait_until([&] { return gtk_widget_get_mapped(top) != FALSE; }, std::chrono::seconds(5))) {
    throw std::runtime_error("create_window: the window never appeared");
  }
  GdkFrameClock* clock = gtk_widget_get_frame_clock(top);
  const gint64 frame = gdk_frame_clock_get_frame_counter(clock);
  // Any later frame will do, so the counter only has to pass the value read just above. The result
  // is ignored: a window that draws nothing more costs two seconds, not the test.
  wait_until([&] { return gdk_frame_clock_get_frame_counter(clock) > frame; },
             std::chrono::seconds(2));
  return *made;
}

// Polls the control server until a request whose path starts with the given text is listed as
// held, and answers its index, for release. With several matches the last one listed wins; -1
// means none came in time.
int EngineTest::held_index(const std::string& path) {
  int index = -1;
  wait_until([&] {
    for (const auto& entry : nlohmann::json::parse(stand_in_->get("/held"))) {
      if (entry["path"].get<std::string>().starts_with(path) && entry["step"] == "held") {
        index = entry["index"].get<int>();
      }
    }
    return index >= 0;
  });
  return index;
}

void EngineTest::release(int index, const std::string& step) {
  stand_in_->post("/held/release", nlohmann::json{{"index", index}, {"step", step}}.dump());
}

// Compares both address and ready state, because a window still on an earlier document can already
// be "complete". Returns null after recording a test failure, so callers check the pointer before
// using it.
WindowPtr EngineTest::open_ready(const std::string& label, const std::string& url) {
  auto window = open(label, url);
  // The view names the address it is loading at once; the document itself comes later.
  const std::string loaded = "\"" + url + " complete\"";
  const bool ready = wait_until(
      [&] { return eval(*window, "location.href + ' ' + document.readyState") == loaded; });
  EXPECT_TRUE(ready) << label << " never loaded " << url << ", shows " << url_of(*window);
  return ready ? window : nullptr;
}

namespace {

// Where an asynchronous script call leaves its outcome. It lives on the stack of the function that
// waits, and done is set last, once the result or the error is in place.
struct Pending {
  bool done = false;
  std::string json;
  std::string error;
};

// Completes both kinds of script call; the flag must match the function that started the call,
// since each has its own finish function.
void finish(GObject* source, GAsyncResult* result, gpointer data, bool async_function) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* value = async_function ? webkit_web_view_call_async_javascript_function_finish(
                                         WEBKIT_WEB_VIEW(source), result, &error)
                                   : webkit_web_view_evaluate_javascript_finish(
                                         WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    pending->error = error ? error->message : "evaluation failed";
    if (error) g_error_free(error);
  } else {
    // Undefined has no JSON form, so it is passed on as the bare word, which a JSON parser
    // rejects.
    if (jsc_value_is_undefined(value)) {
      pending->json = "undefined";
    } else {
      char* json = jsc_value_to_json(value, 0);
      pending->json = json ? json : "undefined";
      g_free(json);
    }
    g_object_unref(value);
  }
  pending->done = true;
}

}  // namespace

std::string EngineTest::eval(Window& window, const std::string& script) {
  return eval(gtk::GtkShell::web_view(window), script);
}

std::string EngineTest::eval_async(Window& window, const std::string& body) {
  return eval_async(gtk::GtkShell::web_view(window), body);
}

// Turns the asynchronous call into a blocking one by running the loop until the callback fires.
// The answer is JSON text: true gives true, while a string keeps its quotes, which is why
// open_ready compares with a quoted text. A script that throws gives text starting with "error: ";
// only a timeout throws here.
std::string EngineTest::eval(WebKitWebView* view, const std::string& script) {
  Pending pending;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* s, GAsyncResult* r, gpointer d) { finish(s, r, d, false); }, &pending);
  if (!wait_until([&] { return pending.done; }, std::chrono::seconds(20))) {
    throw std::runtime_error("script never finished: " + script);
  }
  if (!pending.error.empty()) return "error: " + pending.error;
  return pending.json;
}

// Here the script is the body of an async function, so it may use await and must return its value;
// a returned promise is settled before the callback fires.
std::string EngineTest::eval_async(WebKitWebView* view, const std::string& body) {
  Pending pending;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* s, GAsyncResult* r, gpointer d) { finish(s, r, d, true); }, &pending);
  if (!wait_until([&] { return pending.done; }, std::chrono::seconds(20))) {
    throw std::runtime_error("script never finished: " + body);
  }
  if (!pending.error.empty()) return "error: " + pending.error;
  return pending.json;
}

// The condition is checked before the deadline, so one that already holds succeeds even with a
// timeout of zero. The timeout is looked at only between checks, so a slow condition can overrun
// it.
bool EngineTest::wait_until(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Does not block: the thread sleeps two milliseconds only when the loop had nothing to
    // dispatch, and otherwise goes straight back to the condition.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// The doubled timeout keeps the deadline out of the way: for 1500 ms the condition turns true at
// 1500, long before the limit of 3000.
void EngineTest::pump_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  wait_until([&] { return std::chrono::steady_clock::now() >= until; }, duration * 2);
}

void EngineTest::run_posted() {
  // The loop runs tasks of one priority in the order they were posted.
  auto ran = std::make_shared<bool>(false);
  // The flag is shared with the task, not borrowed from this frame, so a task that runs after the
  // wait has given up still writes to live memory.
  shell_->post([ran] { *ran = true; });
  EXPECT_TRUE(wait_until([&] { return *ran; })) << "the loop never ran what was posted";
}

std::string EngineTest::url_of(Window& window) {
  auto url = window.url();
  return url ? *url : "";
}

bool EngineTest::wait_for_url(Window& window, const std::string& url,
                              std::chrono::milliseconds timeout) {
  return wait_until([&] { return url_of(window) == url; }, timeout);
}

EngineTest::ScreenPoint EngineTest::screen_point(Window& window, double x, double y) {
  return screen_point(gtk::GtkShell::web_view(window), x, y);
}

// Adds the window's origin on the screen, the view's offset inside the window and the rounded page
// point. With an origin of (100, 50), a view at (0, 30) and the point (10.5, 20.2), the result is
// (111, 100).
EngineTest::ScreenPoint EngineTest::screen_point(WebKitWebView* web_view, double x, double y) {
  GtkWidget* view = GTK_WIDGET(web_view);
  GtkWidget* top = gtk_widget_get_toplevel(view);
  int in_top_x = 0, in_top_y = 0, origin_x = 0, origin_y = 0;
  gtk_widget_translate_coordinates(view, top, 0, 0, &in_top_x, &in_top_y);
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  return {origin_x + in_top_x + static_cast<int>(std::lround(x)),
          origin_y + in_top_y + static_cast<int>(std::lround(y))};
}

EngineTest::ScreenPoint EngineTest::screen_point(GtkWidget* widget, int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int in_top_x = 0, in_top_y = 0, origin_x = 0, origin_y = 0;
  gtk_widget_translate_coordinates(widget, top, x, y, &in_top_x, &in_top_y);
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  return {origin_x + in_top_x, origin_y + in_top_y};
}

bool EngineTest::click_widget(GtkWidget* widget) {
  const auto at = screen_point(widget, gtk_widget_get_allocated_width(widget) / 2,
                               gtk_widget_get_allocated_height(widget) / 2);
  return pointer_to(at) && xdotool("click 1");
}

// Blocks until the command ends; true only for exit status zero. The arguments go through the
// shell, so quoting is up to the caller.
bool EngineTest::xdotool(const std::string& arguments) {
  return std::system(("xdotool " + arguments).c_str()) == 0;
}

bool EngineTest::pointer_to(Window& window, double x, double y) {
  return pointer_to(gtk::GtkShell::web_view(window), x, y);
}

bool EngineTest::pointer_to(WebKitWebView* view, double x, double y) {
  return pointer_to(screen_point(view, x, y));
}

bool EngineTest::pointer_to(ScreenPoint at) {
  // A move to where the pointer already is never completes, so --sync would wait in vain.
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  int now_x = -1, now_y = -1;
  gdk_device_get_position(pointer, nullptr, &now_x, &now_y);
  if (now_x == at.x && now_y == at.y) return true;
  return xdotool("mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y));
}

// The selector is dumped as JSON to become a quoted script literal, so quotes inside it survive.
// If nothing matches, the script throws and eval gives error text; parsing without exceptions then
// yields a value that is no array, and the answer is false.
bool EngineTest::click_on(Window& window, const std::string& selector) {
  const auto at = nlohmann::json::parse(
      eval(window, "(r => [r.left + r.width / 2, r.top + r.height / 2])(document.querySelector(" +
                       nlohmann::json(selector).dump() + ").getBoundingClientRect())"),
      nullptr, false);
  return at.is_array() && at.size() == 2 &&
         pointer_to(window, at[0].get<double>(), at[1].get<double>()) && xdotool("click 1");
}

// Depth first, the root itself included, and the first match wins; null when no widget has the
// name. Only the list is freed, as the children belong to their container.
GtkWidget* named_widget(GtkWidget* root, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) {
    found = named_widget(GTK_WIDGET(child->data), name);
  }
  g_list_free(children);
  return found;
}

int EngineTest::web_windows() {
  int count = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* child = view_widget(GTK_WIDGET(item->data));
    // The null check comes before the type check, and a view already being destroyed is not
    // counted although its window may still be listed.
    count += child && WEBKIT_IS_WEB_VIEW(child) && !gtk_widget_in_destruction(child);
  }
  g_list_free(toplevels);
  return count;
}

// Two steps: the toplevel must become active, then the window itself must report the focus. A
// failed query counts as not focused yet and is tried again until the timeout.
bool EngineTest::focus(Window& window) {
  if (!focus(gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(window))))) return false;
  return wait_until([&] {
    auto focused = window.has_focus();
    return focused && *focused;
  });
}

bool EngineTest::focus(GtkWidget* toplevel) {
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(toplevel));
  if (!xdotool("windowfocus --sync " + std::to_string(xid))) return false;
  // The toolkit learns of the new focus from an event, so the loop has to run before the window
  // counts as active.
  return wait_until([&] { return gtk_window_is_active(GTK_WINDOW(toplevel)) != FALSE; });
}

}  // namespace pelmora::testing
