#include "core/app/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace pelmora {
namespace {

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

StateFileFacts facts_of(const struct stat& st) {
  StateFileFacts facts;
  if (S_ISREG(st.st_mode)) {
    facts.kind = StateFileKind::regular;
  } else if (S_ISLNK(st.st_mode)) {
    facts.kind = StateFileKind::link;
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = StateFileKind::folder;
  } else {
    facts.kind = StateFileKind::other;
  }
  facts.size = st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return facts;
}

// Read no further than one byte past the cap, so a file that grows meanwhile is refused too.
std::optional<std::string> read_small_file(int fd, std::uintmax_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !may_read_state_file(facts_of(st), max_bytes)) return std::nullopt;
  std::string text(static_cast<std::size_t>(max_bytes) + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace

bool may_read_state_file(const StateFileFacts& facts, std::uintmax_t max_bytes) {
  return facts.kind == StateFileKind::regular && facts.size <= max_bytes;
}

bool may_replace_state_file(const StateFileFacts& facts) {
  return facts.kind == StateFileKind::missing || facts.kind == StateFileKind::regular;
}

std::optional<std::string> read_state_file(const std::filesystem::path& file,
                                           std::uintmax_t max_bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = read_small_file(fd, max_bytes);
  (void)::close(fd);  // read-only: nothing to lose
  return text;
}

Result<> write_state_file(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("no se pudo crear " + file.parent_path().string() + ": " + ec.message());

  // What stands there is looked at itself, never through a link. Between this look and the
  // rename below only the user's own programs could put something else there.
  StateFileFacts there;
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    there = facts_of(st);
  } else if (errno != ENOENT) {
    return fail(errno_text("no se pudo ver " + file.string()));
  }
  if (!may_replace_state_file(there)) {
    return fail(file.string() + " no es un archivo normal: se deja como está");
  }

  std::random_device entropy;
  const std::filesystem::path temp =
      file.parent_path() / (file.filename().string() + ".tmp-" + std::to_string(entropy()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text("no se pudo escribir " + temp.string()));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto error = errno_text("no se pudo escribir " + temp.string());
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(std::move(error));
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  if (!(::close(fd) == 0 && synced)) {
    auto error = errno_text("no se pudo escribir " + temp.string());
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    auto error = errno_text("no se pudo guardar " + file.string());
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  return {};
}

}  // namespace pelmora
