// The inbox check in the real engine: the main window's page fetches the stand-in's inbox list
// with the user's session, reports the unread count, announces new replies (three at most, then
// one summary) and remembers what it has seen in the service's page storage.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using Calls = std::vector<std::string>;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string PANEL = ORIGIN + "/admin";
const std::string INBOX_LIST = "/admin/conversations?filter=todas";
const std::string SEEN_KEY = "pelmora-desktop:seen";
// Called by the test page after each check. Commands reach native code in the order the page
// makes them, so once this one is recorded, every command of the check is.
const std::string DONE = "fin_de_la_prueba";

// A conversation as the stand-in takes it; a null name, text or time leaves its element out.
json row(std::uint64_t id, json name, json text, json time, bool unread) {
  return {{"id", id}, {"name", name}, {"text", text}, {"time", time}, {"unread", unread}};
}

std::string notify(std::uint64_t id, const std::string& name, const std::string& text) {
  return "notify_message " + ordered_json({{"id", id}, {"name", name}, {"text", text}}).dump();
}

std::string unread(int count) { return "set_unread {\"count\":" + std::to_string(count) + "}"; }

// A seen map as the page stores it: JSON text with the entries in the given order.
std::string map_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  ordered_json map = ordered_json::object();
  for (const auto& [id, signature] : entries) map[id] = signature;
  return map.dump();
}

class PollerTest : public EngineTest {
 protected:
  // A list of one would otherwise become that one object, braces being what they are.
  void inbox(const std::vector<json>& rows) {
    stand_in_->post("/conversations", json{{"conversations", rows}}.dump());
  }

  // Runs one check to its end and gives the commands it made, in order, as "command args".
  Calls poll(Window& w) {
    calls().clear();
    EXPECT_EQ(eval_async(w, "await (window.__pelmoraPoll && window.__pelmoraPoll()); return true;"),
              "true");
    return commands(w);
  }

  // The commands that the page has made since the last look, once all of them have arrived.
  Calls commands(Window& w) {
    eval(w, "window.__DESKTOP_BRIDGE__.invoke('" + DONE + "', null).catch(() => {}); true");
    EXPECT_TRUE(wait_until([] { return !calls().empty() && calls().back().command == DONE; }));
    Calls made;
    for (const auto& call : calls()) {
      if (call.command == DONE) continue;
      EXPECT_EQ(call.label, w.label()) << call.command;
      EXPECT_TRUE(call.resolved) << call.command << " " << call.args_json << ": " << call.answer;
      made.push_back(call.command + " " + call.args_json);
    }
    calls().clear();
    return made;
  }

  // The stored seen map's text, or nothing when the key is not there.
  std::optional<std::string> seen(Window& w) {
    const json stored = json::parse(eval(w, "localStorage.getItem('" + SEEN_KEY + "')"));
    if (stored.is_null()) return std::nullopt;
    return stored.get<std::string>();
  }

  void store_seen(Window& w, const std::optional<std::string>& text) {
    const std::string done =
        text ? eval(w, "localStorage.setItem('" + SEEN_KEY + "', " + json(*text).dump() + ")")
             : eval(w, "localStorage.removeItem('" + SEEN_KEY + "')");
    ASSERT_EQ(done, "undefined");
  }

  // The requests for the inbox list that reached the stand-in.
  std::vector<json> list_requests() {
    std::vector<json> found;
    for (const auto& entry : json::parse(stand_in_->get("/log"))) {
      if (entry["path"] == INBOX_LIST) found.push_back(entry);
    }
    return found;
  }

  bool logged(const std::string& path) {
    for (const auto& entry : json::parse(stand_in_->get("/log"))) {
      if (entry["path"] == path) return true;
    }
    return false;
  }

  // Sends the window to an address (as a link of the page would) and waits until the document
  // at where it ends up has loaded.
  bool go(Window& w, const std::string& url, const std::string& ends_at) {
    eval(w, "location.href = " + json(url).dump() + "; true");
    return wait_until([&] {
      return eval(w, "location.href + ' ' + document.readyState") ==
             json(ends_at + " complete").dump();
    });
  }

  WindowPtr panel(const std::string& url = PANEL) {
    auto w = open_ready("main", url);
    if (w) store_seen(*w, std::nullopt);
    stand_in_->post("/log/clear");
    return w;
  }
};

TEST_F(PollerTest, FirstCheckRecordsAndLaterChecksAnnounceOnlyWhatChanged) {
  auto w = panel();
  ASSERT_TRUE(w);
  inbox({row(12, "Lucía Fernández", "Les envío mi CV", "10:42", true),
         row(15, "Carlos Méndez", "¿Movemos la entrevista?", "10:05", true),
         row(23, "Ana Torres", "Gracias", "09:31", false),
         row(31, "Jorge Ramírez", "Terminé la prueba", "09:12", true)});

  // Nothing is announced before there is a map: what the list shows now is only recorded.
  EXPECT_EQ(poll(*w), Calls{unread(3)});
  const auto first = map_text({{"12", "10:42|Les envío mi CV"},
                               {"15", "10:05|¿Movemos la entrevista?"},
                               {"23", "09:31|Gracias"},
                               {"31", "09:12|Terminé la prueba"}});
  EXPECT_EQ(seen(*w), first);
  // One request, with the user's session, asking for the page itself.
  const auto requests = list_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["accept"], "text/html");
  EXPECT_NE(requests[0]["headers"].value("cookie", "").find("pelmora_sesion="), std::string::npos);
  // Asked of the service itself, never of a cache on the way.
  EXPECT_EQ(requests[0]["headers"].value("cache-control", ""), "no-cache");
  EXPECT_EQ(requests[0]["headers"].value("pragma", ""), "no-cache");

  EXPECT_EQ(poll(*w), Calls{unread(3)}) << "nothing changed";
  EXPECT_EQ(seen(*w), first);

  inbox({row(12, "Lucía Fernández", "Les envío mi CV", "10:42", true),
         row(15, "Carlos Méndez", "Mejor el jueves", "10:05", true),
         row(23, "Ana Torres", "Gracias", "09:31", false),
         row(31, "Jorge Ramírez", "Terminé la prueba", "09:12", true)});
  EXPECT_EQ(poll(*w), (Calls{unread(3), notify(15, "Carlos Méndez", "Mejor el jueves")}))
      << "same time, new text";
  EXPECT_EQ(poll(*w), Calls{unread(3)}) << "announced once";

  // A read conversation is never announced, but what it showed is recorded, so turning unread
  // with the same time and text announces nothing either.
  inbox({row(12, "Lucía Fernández", "Les envío mi CV", "10:42", true),
         row(15, "Carlos Méndez", "Mejor el jueves", "10:05", true),
         row(23, "Ana Torres", "¿Hay novedades?", "11:00", false),
         row(31, "Jorge Ramírez", "Terminé la prueba", "09:12", true)});
  EXPECT_EQ(poll(*w), Calls{unread(3)});
  EXPECT_EQ(seen(*w), map_text({{"12", "10:42|Les envío mi CV"},
                                {"15", "10:05|Mejor el jueves"},
                                {"23", "11:00|¿Hay novedades?"},
                                {"31", "09:12|Terminé la prueba"}}));
  inbox({row(12, "Lucía Fernández", "Les envío mi CV", "10:42", true),
         row(15, "Carlos Méndez", "Mejor el jueves", "10:05", true),
         row(23, "Ana Torres", "¿Hay novedades?", "11:00", true),
         row(31, "Jorge Ramírez", "Terminé la prueba", "09:12", true)});
  EXPECT_EQ(poll(*w), Calls{unread(4)});

  // A candidate writes and the user reads it at the service before the next check; then another
  // writes, moving to the top of the list with a new time.
  const json wrote =
      json::parse(stand_in_->post("/candidate/write", R"({"id":12,"text":"Listo"})"));
  stand_in_->post("/conversations/read", R"({"id":12})");
  EXPECT_EQ(poll(*w), Calls{unread(3)});
  EXPECT_EQ(json::parse(*seen(*w))["12"], wrote["time"].get<std::string>() + "|Listo");
  stand_in_->post("/candidate/write", R"({"id":31,"text":"  ¿Les llegó?  "})");
  EXPECT_EQ(poll(*w), (Calls{unread(3), notify(31, "Jorge Ramírez", "  ¿Les llegó?  ")}));
  EXPECT_EQ(list_requests().size(), 8u) << "one request per check";
}

// Whatever the service lets caches do with its list, every check asks the service itself: a kept
// copy would hide each new reply.
TEST_F(PollerTest, EveryCheckAsksTheServiceWhateverCachesMayKeep) {
  auto w = panel();
  ASSERT_TRUE(w);
  const json cache_controls[] = {nullptr, "max-age=3600", "public, max-age=31536000, immutable"};
  for (const auto& cache_control : cache_controls) {
    const std::string what = cache_control.dump();
    stand_in_->reset();
    stand_in_->post("/inbox/test-markup", json{{"cache_control", cache_control}}.dump());
    store_seen(*w, std::nullopt);
    EXPECT_EQ(poll(*w), Calls{unread(3)}) << what;
    stand_in_->post("/candidate/write", R"({"id":23,"text":"¿Hay novedades?"})");
    EXPECT_EQ(poll(*w), (Calls{unread(4), notify(23, "Ana Torres", "¿Hay novedades?")})) << what;
    stand_in_->post("/conversations/read", R"({"id":23})");
    EXPECT_EQ(poll(*w), Calls{unread(3)}) << what;
    EXPECT_EQ(list_requests().size(), 3u) << what;
  }
}

// Checks every few seconds mostly find what the last one saw; the stored text then stays as it
// is rather than being written again.
TEST_F(PollerTest, TheMapIsWrittenOnlyWhenItsTextChanges) {
  auto w = panel();
  ASSERT_TRUE(w);
  eval(*w, R"js((() => {
    window.__writes = [];
    const write = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'pelmora-desktop:seen') __writes.push(value);
      return write.call(this, key, value);
    };
  })())js");
  const auto writes = [&] { return json::parse(eval(*w, "__writes.length")); };
  const std::vector<json> rows = {row(12, "Lucía", "Hola", "10:42", true),
                                  row(15, "Carlos", "Gracias", "10:05", false)};
  inbox(rows);
  const auto recorded = map_text({{"12", "10:42|Hola"}, {"15", "10:05|Gracias"}});

  EXPECT_EQ(poll(*w), Calls{unread(1)});
  EXPECT_EQ(writes(), 1) << "the first check records";
  EXPECT_EQ(poll(*w), Calls{unread(1)});
  EXPECT_EQ(writes(), 1) << "nothing changed";
  EXPECT_EQ(seen(*w), recorded);

  inbox({row(12, "Lucía", "¿Seguimos?", "10:50", true), rows[1]});
  EXPECT_EQ(poll(*w), (Calls{unread(1), notify(12, "Lucía", "¿Seguimos?")}));
  EXPECT_EQ(writes(), 2) << "a changed row";

  // A stored text that is not the map's own (spaces, or no JSON at all) is replaced by it.
  const auto current = map_text({{"12", "10:50|¿Seguimos?"}, {"15", "10:05|Gracias"}});
  for (const std::string stored : {R"({"12": "10:50|¿Seguimos?", "15": "10:05|Gracias"})", "{"}) {
    store_seen(*w, stored);
    const auto before = writes().get<int>();
    poll(*w);
    EXPECT_EQ(writes(), before + 1) << stored;
    EXPECT_EQ(seen(*w), current) << stored;
  }
}

TEST_F(PollerTest, MoreThanThreeFreshRowsEndInOneSummary) {
  auto w = panel();
  ASSERT_TRUE(w);
  struct Case {
    int fresh;
    std::optional<std::string> summary;  // the name of the summary, when there is one
  };
  const Case cases[] = {
      {5, "2 conversaciones más"},
      {4, "1 conversaciones más"},
      {3, std::nullopt},
  };
  for (const auto& c : cases) {
    // The fresh rows, with a read one after the first and after the third: the first three fresh
    // rows of the list are announced one by one, whatever their ids.
    std::vector<json> rows;
    int id = 90;
    for (int i = 1; i <= c.fresh; ++i) {
      rows.push_back(row(id--, "Candidata " + std::to_string(i), "Mensaje " + std::to_string(i),
                         "10:0" + std::to_string(i), true));
      if (i == 1 || i == 3) rows.push_back(row(id--, "Leída", "Ya vista", "08:00", false));
    }
    inbox(rows);
    store_seen(*w, "{}");
    Calls expected{unread(c.fresh), notify(90, "Candidata 1", "Mensaje 1"),
                   notify(88, "Candidata 2", "Mensaje 2"), notify(87, "Candidata 3", "Mensaje 3")};
    if (c.summary) {
      expected.push_back(
          "notify_message " +
          ordered_json({{"id", 0}, {"name", *c.summary}, {"text", "Tienen respuestas nuevas"}})
              .dump());
    }
    EXPECT_EQ(poll(*w), expected) << c.fresh << " fresh rows";
  }
}

TEST_F(PollerTest, RowsAndCountAreReadAsTheListShowsThem) {
  auto w = panel();
  ASSERT_TRUE(w);
  // The stand-in lays each field out on lines of its own and quotes the message in « and »:
  // every case goes through the trimming before the quotes are taken off.
  struct Case {
    const char* what;
    json name, text, time;
    std::string announced_name, announced_text, signature;
  };
  const Case cases[] = {
      {"quoted word", "Lucía", "Hola", "10:00", "Lucía", "Hola", "10:00|Hola"},
      {"spaces inside the quotes stay", "Lucía", "  Hola  ", "10:00", "Lucía", "  Hola  ",
       "10:00|  Hola  "},
      {"one quote off each end only", "Lucía", "«Cita»", "10:00", "Lucía", "«Cita»",
       "10:00|«Cita»"},
      {"a lone opening mark", "Lucía", "«", "10:00", "Lucía", "«", "10:00|«"},
      {"empty message", "Lucía", "", "10:00", "Lucía", "", "10:00|"},
      {"no message element", "Lucía", nullptr, "10:00", "Lucía", "", "10:00|"},
      {"no time element", "Lucía", "Hola", nullptr, "Lucía", "Hola", "|Hola"},
      {"no contact element", nullptr, "Hola", "10:00", "Un candidato", "Hola", "10:00|Hola"},
      {"blank contact", "   ", "Hola", "10:00", "Un candidato", "Hola", "10:00|Hola"},
      {"inner spaces of a name", "Ana  María", "Hola", "10:00", "Ana  María", "Hola", "10:00|Hola"},
      {"markup is text", "<b>Ana</b> & \"Bea\"", "<img src=x onerror=alert(1)></span><script>x()",
       "<i>10</i>", "<b>Ana</b> & \"Bea\"", "<img src=x onerror=alert(1)></span><script>x()",
       "<i>10</i>|<img src=x onerror=alert(1)></span><script>x()"},
      {"escapes and line breaks", "O'Brien \\ \"J\"", "uno\ndos\t«tres»", "10:00",
       "O'Brien \\ \"J\"", "uno\ndos\t«tres»", "10:00|uno\ndos\t«tres»"},
  };
  for (const auto& c : cases) {
    inbox({row(7, c.name, c.text, c.time, true)});
    store_seen(*w, "{}");
    EXPECT_EQ(poll(*w), (Calls{unread(1), notify(7, c.announced_name, c.announced_text)}))
        << c.what;
    EXPECT_EQ(seen(*w), map_text({{"7", c.signature}})) << c.what;
  }

  // The unread count is the "por atender" filter's own figure, not a count of rows.
  inbox({row(7, "Lucía", "Hola", "10:00", false), row(8, "Ana", "Hola", "10:00", true),
         row(9, "Bea", "Hola", "10:00", true)});
  struct CountCase {
    const char* markup;
    int count;
  };
  const CountCase counts[] = {{"shown", 2}, {"no-element", 0}, {"no-attribute", 0}, {"empty", 0}};
  for (const auto& c : counts) {
    stand_in_->post("/inbox/test-markup", json{{"count", c.markup}}.dump());
    store_seen(*w, std::nullopt);
    EXPECT_EQ(poll(*w), Calls{unread(c.count)}) << c.markup;
  }
}

TEST_F(PollerTest, SignedOutOrUnreachableServiceChangesNothing) {
  auto w = panel();
  ASSERT_TRUE(w);
  inbox({row(12, "Lucía", "Nuevo", "10:42", true), row(15, "Carlos", "Hola", "10:05", false)});
  const std::string before = map_text({{"12", "09:00|Viejo"}, {"99", "08:00|Otra"}});
  struct Case {
    const char* what;
    std::string state;
    std::vector<std::string> requested;  // what reached the stand-in, in order
  };
  const Case cases[] = {
      {"signed out: sent to the login page",
       R"({"signed_in":false})",
       {INBOX_LIST, "/login?next=" + INBOX_LIST}},
      {"error status", R"({"status":503})", {INBOX_LIST}},
      {"not found", R"({"status":404})", {INBOX_LIST}},
      {"service down", R"({"mode":"down"})", {}},
  };
  for (const auto& c : cases) {
    store_seen(*w, before);
    stand_in_->post("/log/clear");
    stand_in_->set_state(c.state);
    EXPECT_EQ(poll(*w), Calls{}) << c.what;
    EXPECT_EQ(seen(*w), before) << c.what;
    std::vector<std::string> requested;
    for (const auto& entry : json::parse(stand_in_->get("/log")))
      requested.push_back(entry["path"]);
    EXPECT_EQ(requested, c.requested) << c.what;

    // Back to normal, the very next check works: the earlier one did not stay running.
    stand_in_->set_state(R"({"mode":"up","status":null,"signed_in":true})");
    EXPECT_EQ(poll(*w), (Calls{unread(1), notify(12, "Lucía", "Nuevo")})) << c.what;
  }
}

// Signed out, the service sends every request for its admin area to its sign-in page, whose own
// address names the inbox. That page is no inbox: the badge keeps its value, the map keeps what
// was seen, and what came meanwhile is announced once the user is back, and only once.
TEST_F(PollerTest, TheSignInPageIsNoInbox) {
  auto w = panel();
  ASSERT_TRUE(w);
  inbox({row(12, "Lucía", "Hola", "10:42", true), row(15, "Carlos", "Gracias", "10:05", false)});
  EXPECT_EQ(poll(*w), Calls{unread(1)});
  const auto recorded = seen(*w);
  ASSERT_TRUE(recorded);

  stand_in_->set_state(R"({"signed_in":false})");
  stand_in_->post("/candidate/write", R"({"id":15,"text":"¿Siguen ahí?"})");
  EXPECT_EQ(poll(*w), Calls{});
  EXPECT_EQ(seen(*w), recorded);
  EXPECT_TRUE(logged("/login?next=" + INBOX_LIST)) << "the check did reach the sign-in page";

  // The user goes to the inbox, is sent to sign in, and is brought back to it.
  ASSERT_TRUE(go(*w, ORIGIN + INBOX_LIST, ORIGIN + "/login?next=" + INBOX_LIST));
  eval(*w, "document.getElementById('login-submit').click(); true");
  ASSERT_TRUE(wait_until([&] {
    return eval(*w, "location.href + ' ' + document.readyState") ==
           json(ORIGIN + INBOX_LIST + " complete").dump();
  })) << url_of(*w);
  EXPECT_EQ(poll(*w), (Calls{unread(2), notify(15, "Carlos", "¿Siguen ahí?")}));
  EXPECT_EQ(poll(*w), Calls{unread(2)}) << "announced once";
}

// A service that takes the request and never answers must not hold back every later check: the
// check gives up before the next one is due and ends like any failed check.
TEST_F(PollerTest, ACheckTheServiceNeverAnswersGivesUp) {
  auto w = panel();
  ASSERT_TRUE(w);
  inbox({row(12, "Lucía", "Nuevo", "10:42", true), row(15, "Carlos", "Hola", "10:05", false)});
  const std::string before = map_text({{"12", "09:00|Viejo"}, {"15", "10:05|Hola"}});
  store_seen(*w, before);
  stand_in_->set_state(R"({"mode":"hang"})");
  eval(*w,
       "window.__ended = false; window.__pelmoraPoll().then(() => { window.__ended = true; }); "
       "true");
  ASSERT_TRUE(wait_until([&] { return list_requests().size() == 1; }));
  // Far longer than a check may wait, and still far shorter than the stand-in holds a request
  // before it lets go of it unanswered (two minutes).
  EXPECT_TRUE(wait_until([&] { return eval(*w, "window.__ended") == "true"; }, 75s));
  EXPECT_EQ(json::parse(stand_in_->get("/state"))["mode"], "hang") << "nobody answered it";
  EXPECT_EQ(commands(*w), Calls{});
  EXPECT_EQ(seen(*w), before);

  // Nothing of it is left running: the very next check asks again, and works.
  stand_in_->set_state(R"({"mode":"up"})");
  stand_in_->post("/log/clear");
  EXPECT_EQ(poll(*w), (Calls{unread(1), notify(12, "Lucía", "Nuevo")}));
  EXPECT_EQ(list_requests().size(), 1u);
}

// A service may forbid its pages' scripts to turn text into markup or a document ("trusted
// types"); the check must work on such a page as on any other.
TEST_F(PollerTest, ChecksOnPagesThatRequireTrustedTypes) {
  auto w = panel();
  ASSERT_TRUE(w);
  struct Case {
    const char* what;
    std::string page;
    std::string parse_text;  // what the page's own scripts get when they parse text into a document
  };
  const Case cases[] = {
      {"a page that requires trusted types", ORIGIN + "/test/trusted-types", "\"TypeError\""},
      {"an ordinary page", PANEL, "\"parsed\""},
  };
  for (const auto& c : cases) {
    stand_in_->reset();
    ASSERT_TRUE(go(*w, c.page, c.page)) << c.what;
    store_seen(*w, std::nullopt);
    EXPECT_EQ(eval(*w, R"js((() => {
      try {
        new DOMParser().parseFromString('<p>Hola</p>', 'text/html');
        return 'parsed';
      } catch (e) {
        return e.name;
      }
    })())js"),
              c.parse_text)
        << c.what;
    EXPECT_EQ(poll(*w), Calls{unread(3)}) << c.what;
    stand_in_->post("/candidate/write", R"({"id":23,"text":"¿Hay novedades?"})");
    EXPECT_EQ(poll(*w), (Calls{unread(4), notify(23, "Ana Torres", "¿Hay novedades?")})) << c.what;
  }
}

TEST_F(PollerTest, OneCheckAtATimeAndOnlyInTheMainWindow) {
  auto w = panel();
  ASSERT_TRUE(w);
  // The first check hangs on the service; a second call meanwhile returns at once, unheard.
  stand_in_->set_state(R"({"mode":"hang"})");
  eval(*w, "window.__first = window.__pelmoraPoll(); true");
  ASSERT_TRUE(wait_until([&] { return list_requests().size() == 1; }));
  EXPECT_EQ(poll(*w), Calls{}) << "a second check while one runs";
  EXPECT_EQ(list_requests().size(), 1u);
  // Released unanswered, the first check ends (whatever became of it), and the next one runs.
  stand_in_->set_state(R"({"mode":"up"})");
  EXPECT_EQ(eval_async(*w, "await window.__first; return true;"), "true");
  (void)commands(*w);
  stand_in_->post("/log/clear");
  EXPECT_EQ(poll(*w), Calls{unread(3)});
  EXPECT_EQ(list_requests().size(), 1u);

  // A conversation window has the check too, but it does nothing there: no request, no command,
  // the map as it was.
  const auto stored = seen(*w);
  ASSERT_TRUE(stored);
  auto conversation = open_ready("conv-5", ORIGIN + "/admin/conversations/5");
  ASSERT_TRUE(conversation);
  stand_in_->post("/log/clear");
  EXPECT_EQ(eval(*conversation, "[window.__pelWin, typeof window.__pelmoraPoll]"),
            R"(["conversation","function"])");
  EXPECT_EQ(poll(*conversation), Calls{});
  EXPECT_EQ(list_requests().size(), 0u);
  EXPECT_EQ(seen(*w), stored);
}

TEST_F(PollerTest, SeenMapKeepsTheHighestOldIdsAndEveryCurrentRow) {
  auto w = panel();
  ASSERT_TRUE(w);
  const auto ids = [](int from, int to, int step) {
    std::vector<std::string> keys;
    for (int id = from; step > 0 ? id <= to : id >= to; id += step)
      keys.push_back(std::to_string(id));
    return keys;
  };
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<std::string> old_keys;  // in the order they are stored
    int first_row;                      // 20 read rows from this id on
    int lowest_kept;                    // the old numeric ids from here to 400 stay
    std::vector<std::string> other_kept;
  };
  const Case cases[] = {
      // Stored from the highest id down, the rows among the lowest: the 300 highest old ids
      // stay, and the rows come back in as well.
      {"400 numeric ids, rows among the dropped", ids(400, 1, -1), 5, 101, {}},
      // Keys that are not array indices ("007", 2^32 - 1, words) come after every numeric one,
      // in the order they were stored, so they stay and push out three more numeric ids.
      {"other keys mixed in, new rows",
       join({{"x-b"}, ids(400, 201, -1), {"4294967295"}, ids(200, 1, -1), {"007"}}),
       1001,
       104,
       {"x-b", "4294967295", "007"}},
  };
  for (const auto& c : cases) {
    ordered_json old_map = ordered_json::object();
    for (const auto& key : c.old_keys) old_map[key] = "old " + key;
    std::vector<json> rows;
    for (int id = c.first_row; id < c.first_row + 20; ++id) {
      rows.push_back(row(id, "C", "T" + std::to_string(id), "09:00", false));
    }
    inbox(rows);
    store_seen(*w, old_map.dump());
    EXPECT_EQ(poll(*w), Calls{unread(0)}) << c.what;

    // Numeric ids ascending, then the other keys in the order they were first stored.
    std::map<int, std::string> numeric;
    for (int id = c.lowest_kept; id <= 400; ++id) numeric[id] = "old " + std::to_string(id);
    for (int id = c.first_row; id < c.first_row + 20; ++id) {
      numeric[id] = "09:00|T" + std::to_string(id);
    }
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [id, value] : numeric) expected.emplace_back(std::to_string(id), value);
    for (const auto& key : c.other_kept) expected.emplace_back(key, "old " + key);
    ASSERT_EQ(expected.size(), 320u) << c.what;
    EXPECT_EQ(seen(*w), map_text(expected)) << c.what;
  }
}

TEST_F(PollerTest, StoredValuesThatHoldNoMap) {
  auto w = panel();
  ASSERT_TRUE(w);
  inbox({row(12, "Lucía", "Nuevo", "10:42", true), row(15, "Carlos", "Hola", "10:05", true),
         row(23, "Ana", "Leído", "09:31", false)});
  const auto current =
      map_text({{"12", "10:42|Nuevo"}, {"15", "10:05|Hola"}, {"23", "09:31|Leído"}});
  const Calls recorded_only{unread(2)};
  const Calls announced{unread(2), notify(12, "Lucía", "Nuevo"), notify(15, "Carlos", "Hola")};
  struct Case {
    std::optional<std::string> stored;
    Calls calls;
    std::string map_after;
  };
  const Case cases[] = {
      // No map: the first check ever, or the stored value was lost. Only recorded.
      {std::nullopt, recorded_only, current},
      {"", recorded_only, current},
      {"{\"12\": \"10:42|Nue", recorded_only, current},
      {"null", recorded_only, current},
      {"false", recorded_only, current},
      {"0", recorded_only, current},
      {"\"\"", recorded_only, current},
      // Something else was stored, so this is no first check; but only an object has entries.
      {"[\"10:42|Nuevo\"]", announced, current},
      {"7", announced, current},
      {"\"10:42|Nuevo\"", announced, current},
      {"true", announced, current},
      // An object's entries all count, whatever their keys.
      {R"({"__proto__":"10:00|Viejo","12":"10:42|Nuevo"})",
       Calls{unread(2), notify(15, "Carlos", "Hola")},
       R"({"12":"10:42|Nuevo","15":"10:05|Hola","23":"09:31|Leído","__proto__":"10:00|Viejo"})"},
  };
  for (const auto& c : cases) {
    const std::string what = c.stored.value_or("(missing)");
    store_seen(*w, c.stored);
    EXPECT_EQ(poll(*w), c.calls) << what;
    EXPECT_EQ(seen(*w), c.map_after) << what;
  }
}

TEST_F(PollerTest, MarkupOfTheFetchedListNeverRunsNorLoads) {
  // Each row of the list that the server sends carries a script, an image, a frame and an
  // image whose error handler would run a script; any of them would reach the stand-in.
  stand_in_->post("/inbox/test-markup",
                  json{{"row_extra_html",
                        "<script>window.__hostile = true; fetch('/hostile/script');</script>"
                        "<img src=\"/hostile/image.png\">"
                        "<img src=\"/hostile/missing\" onerror=\"fetch('/hostile/onerror')\">"
                        "<iframe src=\"/hostile/frame\"></iframe>"}}
                      .dump());
  auto w = panel();
  ASSERT_TRUE(w);
  store_seen(*w, "{}");
  EXPECT_EQ(
      poll(*w),
      (Calls{
          unread(3),
          notify(12, "Lucía Fernández",
                 "Hola, les envío mi CV actualizado para la vacante de "
                 "Analista de Datos. Quedo atenta."),
          notify(15, "Carlos Méndez", "¿Sería posible mover la entrevista al jueves por la tarde?"),
          notify(31, "Jorge Ramírez", "Ya terminé la prueba técnica, ¿a qué correo la envío?")}));
  // A request of the page itself, made after the check, arrives after anything the check could
  // have set off.
  eval_async(*w, "await fetch('/hostile/after-the-check'); return true;");
  ASSERT_TRUE(logged("/hostile/after-the-check"));
  const char* const hostile[] = {"/hostile/script", "/hostile/image.png", "/hostile/missing",
                                 "/hostile/onerror", "/hostile/frame"};
  for (const char* path : hostile) EXPECT_FALSE(logged(path)) << path;
  EXPECT_EQ(eval(*w, "typeof window.__hostile"), "\"undefined\"");

  // The same markup shown as a page does all of it: the test above could have seen it.
  eval(*w, "location.href = '/admin/conversations'");
  for (const char* path : hostile) EXPECT_TRUE(wait_until([&] { return logged(path); })) << path;
}

TEST_F(PollerTest, RepliesAreAnnouncedWithTheirOwnIdHoweverLarge) {
  auto w = panel();
  ASSERT_TRUE(w);
  // Ids a number of the page cannot hold exactly; the last is beyond any conversation id, and
  // announcing it would name another conversation.
  const std::vector<json> before = {
      row(9007199254740993u, "Ana", "uno", "10:00", true),
      row(18446744073709551615u, "Beto", "dos", "10:00", true),
  };
  inbox(before);
  ASSERT_EQ(poll(*w), Calls{unread(2)});
  inbox({row(9007199254740993u, "Ana", "otro", "10:01", true),
         row(18446744073709551615u, "Beto", "otro", "10:01", true)});
  EXPECT_EQ(poll(*w), (Calls{unread(2), notify(9007199254740993u, "Ana", "otro"),
                             notify(18446744073709551615u, "Beto", "otro")}));
}

}  // namespace
}  // namespace pelmora::testing
