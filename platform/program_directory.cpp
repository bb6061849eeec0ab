#include "platform/program_directory.h"

#include <unistd.h>

#include <vector>

namespace pagora {

std::string ProgramDirectory() {
  // /proc/self/exe names the executable; the buffer grows until the name fits.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return "./";
    if (static_cast<std::size_t>(length) < buffer.size()) {
      const std::string path(buffer.data(), static_cast<std::size_t>(length));
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos) return "./";
      return path.substr(0, slash + 1);
    }
    if (buffer.size() >= 65536) return "./";
    buffer.resize(buffer.size() * 2);
  }
}

std::string WithTrailingSeparator(std::string_view directory) {
  std::string result(directory);
  if (!result.empty() && result.back() != '/' && result.back() != '\\') result += '/';
  return result;
}

}  // namespace pagora
