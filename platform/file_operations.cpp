#include "platform/file_operations.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace pagora {

CreateResult CreateFileExclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? CreateResult::kExists : CreateResult::kFailed;
  close(fd);
  return CreateResult::kCreated;
}

DeleteResult DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return DeleteResult::kDeleted;
  return errno == ENOENT ? DeleteResult::kMissing : DeleteResult::kFailed;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace pagora
