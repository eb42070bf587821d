#include "gtk_print.hpp"

#include "gobject_ptr.hpp"
#include "gtk_page_origins.hpp"
#include "gtk_window_keys.hpp"

namespace pelmora::gtk {
namespace {

constexpr const char* STATE_KEY = "pelmora-printing";

// The dialog runs its own loop until it is answered, and other windows keep working meanwhile:
// one dialog at a time in the whole application. Only the UI thread touches these.
bool dialog_showing = false;
// What the person chose last time (printer, file, paper), offered again next time as browsers
// do.
GObjectPtr<GtkPrintSettings> last_settings;
GObjectPtr<GtkPageSetup> last_page_setup;

struct Printing {
  GtkWindow* window = nullptr;
  PrintHook decide;
  bool input_since_dialog = false;
};

Printing* state_of(WebKitWebView* view) {
  return static_cast<Printing*>(g_object_get_data(G_OBJECT(view), STATE_KEY));
}

// Shows the dialog for operation over the window; an operation sent to the printer stays alive
// until it has finished.
void run_dialog(WebKitWebView* view, Printing& state, WebKitPrintOperation* operation) {
  // The view, and so the state it holds, outlives the dialog's loop, whatever happens meanwhile.
  const auto held = GObjectPtr<WebKitWebView>::share(view);
  state.input_since_dialog = false;
  if (last_settings) webkit_print_operation_set_print_settings(operation, last_settings.get());
  if (last_page_setup) webkit_print_operation_set_page_setup(operation, last_page_setup.get());
  dialog_showing = true;
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation, state.window);
  dialog_showing = false;
  if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
  last_settings =
      GObjectPtr<GtkPrintSettings>::share(webkit_print_operation_get_print_settings(operation));
  last_page_setup =
      GObjectPtr<GtkPageSetup>::share(webkit_print_operation_get_page_setup(operation));
  g_object_ref(operation);
  g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
}

bool allowed(WebKitWebView* view, const Printing& state, bool by_person_key) {
  if (!state.decide) return false;
  return state.decide(
      PrintRequest{by_person_key, state.input_since_dialog, dialog_showing, page_origins(view)});
}

gboolean page_asks(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  Printing* state = state_of(view);
  // The engine's own dialog would come for anything left unanswered: every request is answered
  // here, refused ones by doing nothing.
  if (state && allowed(view, *state, false)) run_dialog(view, *state, operation);
  return TRUE;
}

gboolean input(GtkWidget* view, GdkEvent*, gpointer) {
  if (Printing* state = state_of(WEBKIT_WEB_VIEW(view))) state->input_since_dialog = true;
  return FALSE;  // the page gets it as always
}

}  // namespace

void watch_printing(GtkWindow* window, WebKitWebView* view, PrintHook decide) {
  auto* state = new Printing{window, std::move(decide), false};
  g_object_set_data_full(G_OBJECT(view), STATE_KEY, state,
                         [](gpointer p) { delete static_cast<Printing*>(p); });
  // Only what the window system delivers into the page counts as the person's doing: a page can
  // make up events for its own scripts, never these.
  g_signal_connect(view, "button-press-event", G_CALLBACK(input), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(input), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(page_asks), nullptr);
  bind_window_key(window, "<Primary>p", [view] {
    Printing* s = state_of(view);
    if (!s || !allowed(view, *s, true)) return;
    auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
    run_dialog(view, *s, operation.get());
  });
}

bool print_dialog_showing() { return dialog_showing; }

}  // namespace pelmora::gtk
