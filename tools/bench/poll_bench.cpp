// Times the inbox check in a real main window against stand-in inboxes of several sizes and prints
// the median milliseconds of one check per size. It measures and asserts nothing; run it through
// tools/bench/poll.sh.
//
// Each check is timed in the page, from the call of __pelmoraPoll to the end of the check: the
// request, the parse, the commands handed to the bridge and the stored map. The inbox holds still
// while one size is measured, so after the warm-up every check finds what it saw before, as
// nearly all checks do.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using nlohmann::json;

const char* const NAMES[] = {"Lucía Fernández", "Carlos Méndez", "Ana Torres",      "Jorge Ramírez",
                             "Mariana López",   "Diego Herrera", "Valeria Castillo"};
const char* const TEXTS[] = {
    "Hola, les envío mi CV actualizado para la vacante de Analista de Datos. Quedo atenta.",
    "¿Sería posible mover la entrevista al jueves por la tarde?",
    "Muchas gracias por la oportunidad, espero sus comentarios.",
    "Ya terminé la prueba técnica, ¿a qué correo la envío?",
    "Adjunto mi portafolio. Tengo disponibilidad inmediata."};

// An inbox like the service's: every third conversation waits for an answer.
json inbox_of(int size) {
  json rows = json::array();
  for (int i = 0; i < size; ++i) {
    char time[6];
    std::snprintf(time, sizeof time, "%02d:%02d", (i / 60) % 24, i % 60);
    rows.push_back({{"id", 100000 - i},
                    {"name", std::string(NAMES[i % 7]) + " " + std::to_string(i)},
                    {"text", TEXTS[i % 5]},
                    {"time", time},
                    {"unread", i % 3 == 0}});
  }
  return rows;
}

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The inbox sizes to measure: PELMORA_BENCH_SIZES as a comma-separated list, else four sizes.
std::vector<int> sizes() {
  std::vector<int> chosen;
  if (const char* list = std::getenv("PELMORA_BENCH_SIZES")) {
    for (std::string_view rest = list; !rest.empty();) {
      const auto comma = rest.find(',');
      const std::string item(rest.substr(0, comma));
      if (std::atoi(item.c_str()) > 0) chosen.push_back(std::atoi(item.c_str()));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return chosen.empty() ? std::vector<int>{50, 500, 1000, 5000} : chosen;
}

class PollBench : public EngineTest {};

TEST_F(PollBench, MedianMillisecondsOfOneCheck) {
  const int runs = env_number("PELMORA_BENCH_RUNS", 15);
  const int warm_up = 3;
  auto w = open_ready("main", std::string(SERVICE_ORIGIN) + "/admin");
  ASSERT_TRUE(w);
  std::printf("%8s %10s %8s %8s %10s %10s %9s\n", "rows", "check ms", "min", "max", "fetch ms",
              "parse ms", "page KiB");
  for (const int size : sizes()) {
    stand_in_->post("/conversations", json{{"conversations", inbox_of(size)}}.dump());
    // Besides whole checks, where the time goes: the list fetched as text, and that text parsed
    // on its own (the check has its request do both at once).
    const std::string raw = eval_async(*w, R"js(
      const list = '/admin/conversations?filter=todas';
      const options = {credentials: 'same-origin', cache: 'no-store', headers: {Accept: 'text/html'}};
      const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
      const measure = async (step) => {
        const times = [];
        for (let i = 0; i < )js" + std::to_string(warm_up + runs) +
                                               R"js(; i++) {
          const start = performance.now();
          await step();
          times.push(performance.now() - start);
        }
        return times.slice()js" + std::to_string(warm_up) +
                                               R"js();
      };
      localStorage.removeItem('pelmora-desktop:seen');
      let text = '';
      const fetching = await measure(async () => {
        text = await (await fetch(list, options)).text();
      });
      const parsing = await measure(async () => new DOMParser().parseFromString(text, 'text/html'));
      const checks = await measure(() => window.__pelmoraPoll());
      return {bytes: new TextEncoder().encode(text).length, checks, fetch: median(fetching),
              parse: median(parsing)};
    )js");
    const json result = json::parse(raw, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << raw;
    std::vector<double> times = result["checks"].get<std::vector<double>>();
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("%8d %10.1f %8.1f %8.1f %10.1f %10.1f %9.0f\n", size, median, times.front(),
                times.back(), result["fetch"].get<double>(), result["parse"].get<double>(),
                result["bytes"].get<double>() / 1024);
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace pelmora::testing
