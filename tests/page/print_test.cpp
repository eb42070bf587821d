// Printing a window's page through the desktop's print dialog: the window's print key and a
// page's own window.print() reach the same dialog, over the window they belong to, and with it
// the page is saved as a PDF file. A page of another site gets the dialog only for the person's
// click or key, once for each, and never while a print dialog shows.
//
// The dialog runs a loop of its own until it is answered, so the test answers it from a source
// of the event loop, as a person would answer it, while the window waits.

#include <glib/gstdio.h>
#include <gtk/gtkunixprint.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"
#include "gtk_print.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string SERVICE(SERVICE_ORIGIN);
const std::string OTHER = "https://127.0.0.1";

// Watches for the application's print dialogs and answers each one: it cancels, or prints to a
// PDF file through the desktop's own file printer.
class DialogWatch {
 public:
  DialogWatch() { source_ = g_timeout_add(20, tick, this); }
  ~DialogWatch() { g_source_remove(source_); }

  // Where the next dialog prints, through the printer named.
  void print_to(const std::string& printer, const std::string& file) {
    printer_ = printer;
    file_ = file;
  }
  // Called once as each dialog shows, before it is answered.
  std::function<void()> on_shown;
  // The dialog stays until this holds.
  std::function<bool()> answer_when;

  // The window each dialog seen so far was shown over, in order.
  const std::vector<GtkWindow*>& parents() const { return parents_; }
  bool showing() const { return current_ != nullptr; }

 private:
  static gboolean tick(gpointer p) {
    static_cast<DialogWatch*>(p)->look();
    return G_SOURCE_CONTINUE;
  }

  void look() {
    if (!current_) {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item; item = item->next) {
        GtkWidget* top = GTK_WIDGET(item->data);
        if (!GTK_IS_PRINT_UNIX_DIALOG(top) || !gtk_widget_get_mapped(top) ||
            g_object_get_data(G_OBJECT(top), "seen")) {
          continue;
        }
        g_object_set_data(G_OBJECT(top), "seen", top);
        current_ = GTK_PRINT_UNIX_DIALOG(top);
        parents_.push_back(gtk_window_get_transient_for(GTK_WINDOW(top)));
        settings_given_ = false;
        if (on_shown) on_shown();
      }
      g_list_free(toplevels);
      if (!current_) return;
    }
    if (answer_when && !answer_when()) return;
    if (file_.empty()) {
      answer(GTK_RESPONSE_CANCEL);
      return;
    }
    if (!settings_given_) {
      GtkPrintSettings* settings = gtk_print_settings_new();
      gtk_print_settings_set_printer(settings, printer_.c_str());
      char* uri = g_filename_to_uri(file_.c_str(), nullptr, nullptr);
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      g_free(uri);
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gtk_print_unix_dialog_set_settings(current_, settings);
      g_object_unref(settings);
      settings_given_ = true;
      return;
    }
    // The printers come in from the desktop's print services as the dialog finds them.
    GtkPrinter* selected = gtk_print_unix_dialog_get_selected_printer(current_);
    if (selected && printer_ == gtk_printer_get_name(selected)) {
      file_.clear();
      answer(GTK_RESPONSE_OK);
    }
  }

  void answer(GtkResponseType response) {
    GtkPrintUnixDialog* dialog = current_;
    current_ = nullptr;
    gtk_dialog_response(GTK_DIALOG(dialog), response);
  }

  guint source_ = 0;
  GtkPrintUnixDialog* current_ = nullptr;
  bool settings_given_ = false;
  std::string printer_;
  std::string file_;
  std::vector<GtkWindow*> parents_;
};

// The desktop's printer that writes files (GTK's own), under the name it has in this locale.
std::string file_printer() {
  std::string name;
  gtk_enumerate_printers(
      [](GtkPrinter* printer, gpointer p) -> gboolean {
        if (!gtk_printer_is_virtual(printer)) return FALSE;
        *static_cast<std::string*>(p) = gtk_printer_get_name(printer);
        return TRUE;
      },
      &name, nullptr, TRUE);
  return name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A page with a button that asks to print the page twice in one click.
const char* const PRINT_PAGE = R"html(<!DOCTYPE html><html lang="es"><head><meta charset="utf-8">
<title>Factura</title><style>body { margin: 0 }
button { position: fixed; left: 0; top: 0; width: 300px; height: 100px }</style></head>
<body><button id="imprimir" onclick="window.print(); window.print(); document.title = 'impreso'">
Imprimir</button><p>Factura número 4711 de Pelmora.</p></body></html>)html";

class PrintTest : public EngineTest {
 protected:
  // One file for the whole suite: the application offers the file of the last print again, as
  // browsers do, and each test's dialog keeps it.
  static void SetUpTestSuite() {
    EngineTest::SetUpTestSuite();
    char* dir = g_dir_make_tmp("impresion-XXXXXX", nullptr);
    ASSERT_TRUE(dir);
    dir_ = dir;
    g_free(dir);
  }
  static void TearDownTestSuite() {
    g_remove(pdf().c_str());
    g_rmdir(dir_.c_str());
    EngineTest::TearDownTestSuite();
  }
  void SetUp() override {
    EngineTest::SetUp();
    g_remove(pdf().c_str());
  }

  static std::string pdf() { return dir_ + "/pagina.pdf"; }

  WindowPtr print_page(const std::string& label, const std::string& origin) {
    auto w = open(label, "about:blank");
    const std::string address = origin + "/facturas/4711";
    webkit_web_view_load_alternate_html(gtk::GtkShell::web_view(*w), PRINT_PAGE, address.c_str(),
                                        address.c_str());
    EXPECT_TRUE(wait_until([&] {
      return eval(*w, "[location.href, document.readyState].join(' ')") ==
             json(address + " complete").dump();
    })) << url_of(*w);
    return w;
  }

  static GtkWindow* window_of(Window& w) {
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(w))));
  }

  // Waits until a whole PDF file is at path.
  bool pdf_written(const std::string& path) {
    return wait_until(
        [&] {
          const std::string bytes = read_file(path);
          return bytes.starts_with("%PDF-") &&
                 bytes.find("%%EOF", bytes.size() > 64 ? bytes.size() - 64 : 0) !=
                     std::string::npos;
        },
        30s);
  }

  static inline std::string dir_;
};

TEST_F(PrintTest, CtrlPOpensThePrintDialogOverTheWindowAndSavesThePageAsAPdf) {
  const std::string printer = file_printer();
  ASSERT_FALSE(printer.empty()) << "no printer that writes files";
  auto main = print_page("main", SERVICE);
  auto other = print_page("conv-3", SERVICE);
  const std::string pdf = PrintTest::pdf();

  DialogWatch dialogs;
  dialogs.print_to(printer, pdf);
  ASSERT_TRUE(focus(*other));
  ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+p"));
  ASSERT_TRUE(wait_until([&] { return dialogs.parents().size() == 1 && !dialogs.showing(); }));
  EXPECT_EQ(dialogs.parents()[0], window_of(*other)) << "the dialog of the focused window";
  ASSERT_TRUE(pdf_written(pdf)) << read_file(pdf).substr(0, 16);
  EXPECT_FALSE(gtk::print_dialog_showing());

  // The next dialog over the other window, cancelled: nothing more is written.
  ASSERT_TRUE(focus(*main));
  ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+p"));
  ASSERT_TRUE(wait_until([&] { return dialogs.parents().size() == 2 && !dialogs.showing(); }));
  EXPECT_EQ(dialogs.parents()[1], window_of(*main));
}

TEST_F(PrintTest, AServicePagesOwnPrintOpensTheSameDialogAndPrints) {
  const std::string printer = file_printer();
  ASSERT_FALSE(printer.empty());
  auto w = print_page("main", SERVICE);
  const std::string pdf = PrintTest::pdf();
  DialogWatch dialogs;
  dialogs.print_to(printer, pdf);
  // No click: the service's own pages print when they ask. The page waits in print() until
  // the dialog is answered.
  EXPECT_EQ(eval(*w, "window.print(), 'vuelve'"), json("vuelve").dump());
  ASSERT_EQ(dialogs.parents().size(), 1u);
  EXPECT_EQ(dialogs.parents()[0], window_of(*w));
  EXPECT_TRUE(pdf_written(pdf));
}

// One dialog at a time in the whole application: a page that asks while a dialog shows, in any
// window, gets nothing, and the dialog that shows is unaffected.
TEST_F(PrintTest, NoSecondDialogWhileOneShows) {
  auto first = print_page("main", SERVICE);
  auto second = print_page("conv-3", SERVICE);
  DialogWatch dialogs;
  bool second_returned = false;
  dialogs.on_shown = [&] {
    if (dialogs.parents().size() != 1) return;
    webkit_web_view_evaluate_javascript(
        gtk::GtkShell::web_view(*second), "window.print(); 1", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer p) {
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value) g_object_unref(value);
          *static_cast<bool*>(p) = true;
        },
        &second_returned);
  };
  // The first dialog stays until the second page's print() has come back.
  dialogs.answer_when = [&] { return second_returned; };
  EXPECT_EQ(eval(*first, "window.print(), 'vuelve'"), json("vuelve").dump());
  EXPECT_TRUE(second_returned);
  ASSERT_EQ(dialogs.parents().size(), 1u) << "a second dialog showed";
  EXPECT_EQ(dialogs.parents()[0], window_of(*first));
}

using OtherSitePrintTest = PrintTest;

// A page of another site prints only for the person's click or key in it, once for each; its
// own print() calls count for nothing.
TEST_F(OtherSitePrintTest, APageOfAnotherSiteGetsTheDialogOnlyOncePerClickOrKey) {
  auto w = print_page("main", OTHER);
  DialogWatch dialogs;
  EXPECT_EQ(eval(*w, "window.print(), window.print(), 'vuelve'"), json("vuelve").dump());
  EXPECT_TRUE(dialogs.parents().empty()) << "a dialog without the person";

  // One click, two print() calls: one dialog.
  ASSERT_TRUE(focus(*w));
  ASSERT_TRUE(click_on(*w, "#imprimir"));
  ASSERT_TRUE(wait_until([&] { return eval(*w, "document.title") == json("impreso").dump(); }));
  ASSERT_EQ(dialogs.parents().size(), 1u);
  EXPECT_EQ(dialogs.parents()[0], window_of(*w));

  // After it, the page's own calls get nothing again, until the person presses a key in it.
  EXPECT_EQ(eval(*w, "window.print(), 'vuelve'"), json("vuelve").dump());
  EXPECT_EQ(dialogs.parents().size(), 1u);
  ASSERT_TRUE(eval(*w,
                   "window.pulsado = false; addEventListener('keydown', () => { pulsado = "
                   "true; }); 1") == "1");
  ASSERT_TRUE(xdotool("key --clearmodifiers x"));
  ASSERT_TRUE(wait_until([&] { return eval(*w, "pulsado") == "true"; }));
  EXPECT_EQ(eval(*w, "window.print(), 'vuelve'"), json("vuelve").dump());
  EXPECT_EQ(dialogs.parents().size(), 2u);

  // The person's own print key needs nothing before it.
  ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+p"));
  ASSERT_TRUE(wait_until([&] { return dialogs.parents().size() == 3 && !dialogs.showing(); }));
}

}  // namespace
}  // namespace pelmora::testing
