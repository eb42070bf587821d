/*
 * Decides whether page processes are confined and, when they are not, builds the Spanish notice
 * that says why. The override variable is looked at first, and the probe runs only if that has not
 * settled the matter. The probe's outcome picks the reason, and the tool's raw output is reduced
 * to one short quoted line before it joins the text.
 */
#include "core/policy/sandbox.hpp"

#include "core/policy/plain_text.hpp"

namespace pelmora {
namespace {

constexpr std::size_t DETAIL_LIMIT = 240;  // bytes

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// The last line of what a tool said that has anything on it (its error comes last), as one plain
// line: every control character a space, and at most DETAIL_LIMIT bytes, cut at a character.
std::string last_words(std::string_view said) {
  std::string_view line;
  // Walks back from the end, dropping one line a turn: for "a\nerror\n" the first turn sees the
  // empty piece after the last newline, the second stops at "error".
  while (!said.empty()) {
    const auto newline = said.find_last_of('\n');
    line = newline == std::string_view::npos ? said : said.substr(newline + 1);
    if (!is_blank(line)) break;
    said = newline == std::string_view::npos ? std::string_view() : said.substr(0, newline);
    line = {};
  }
  // Must come before the cut: it leaves well-formed UTF-8, which the search for a character
  // boundary relies on.
  std::string text = replace_characters(line, is_control, " ");
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  if (text.size() > DETAIL_LIMIT) {
    // If a two-byte ñ fills bytes 239 and 240, byte 240 is a continuation byte, so the cut moves
    // back to 239 and the whole letter goes.
    std::size_t cut = DETAIL_LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "…";
  }
  return text;
}

std::string package_of(SandboxTool tool) {
  return tool == SandboxTool::bubblewrap ? "bubblewrap" : "xdg-dbus-proxy";
}

std::string notice(const std::string& reason) {
  return "Aviso: Pelmora abre las páginas sin aislamiento (sandbox), porque " + reason +
         ". Un fallo del motor web que una página aprovechara tendría acceso a sus archivos y a "
         "su red.";
}

std::string quoted(const std::string& detail) {
  return detail.empty() ? std::string() : " («" + detail + "»)";
}

}  // namespace

SandboxChoice choose_sandbox(std::optional<std::string_view> off_setting,
                             const std::function<SandboxProbe()>& probe) {
  if (off_setting && *off_setting != "0") {
    return {false, notice("la variable " + std::string(SANDBOX_OFF_VARIABLE) +
                          " lo desactiva; quítela para aislarlas")};
  }
  const SandboxProbe found = probe();
  const std::string detail = quoted(last_words(found.detail));
  switch (found.outcome) {
    case SandboxProbe::Outcome::works:
      return {true, std::nullopt};
    case SandboxProbe::Outcome::missing:
      return {false, notice("no se puede ejecutar " + found.path + detail +
                            "; instale el paquete " + package_of(found.tool))};
    case SandboxProbe::Outcome::refused:
      // Leaves the switch for the last return, so a value outside the enumeration would also end
      // unconfined.
      break;
  }
  return {false, notice("este sistema no deja a " + found.path + " crear el aislamiento" + detail +
                        "; suele pasar en un contenedor, o donde el sistema no permite espacios "
                        "de nombres de usuario")};
}

}  // namespace pelmora
