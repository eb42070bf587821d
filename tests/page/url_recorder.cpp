#include "url_recorder.hpp"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelmora::testing {

UrlRecorder::UrlRecorder()
    : log_(std::string(g_get_user_data_dir()) + "/direcciones-abiertas.jsonl") {
  // The recorder's own installer writes the desktop entry and the defaults for the environment
  // this process runs in; one definition of them serves both tiers.
  const std::string install =
      std::string("/usr/bin/python3 -c 'import os, sys; sys.path.insert(0, ") +
      "\"" PELMORA_URL_RECORDER_DIR "\"); import url_recorder; " +
      "url_recorder.UrlRecorder(os.environ)'";
  if (std::system(install.c_str()) != 0) throw std::runtime_error("no se instaló el registro");
  clear();
}

std::vector<std::string> UrlRecorder::uris() const {
  std::vector<std::string> found;
  std::ifstream log(log_);
  for (std::string line; std::getline(log, line);) {
    if (!line.empty()) found.push_back(nlohmann::json::parse(line).at("uri").get<std::string>());
  }
  return found;
}

void UrlRecorder::clear() const { std::ofstream(log_, std::ios::trunc); }

}  // namespace pelmora::testing
