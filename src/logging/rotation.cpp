/*
 * Names archives and moves files by rename alone; ShiftArchives has to run before
 * MoveToFirstArchive, whose rename would otherwise replace the existing archive 1.
 */
#include "logging/rotation.h"

#include <cstdio>
#include <unistd.h>

namespace vantor::logging {

std::string ArchiveName(const std::string& fullName, int k) {
  const std::size_t slash = fullName.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = fullName.substr(nameStart);
  // Without a full stop the whole name is the base, so "log" with k = 1 gives "log1.".
  const std::string base = name.substr(0, name.find('.'));
  const std::size_t lastDot = name.rfind('.');
  const std::string extension = lastDot == std::string::npos ? std::string() : name.substr(lastDot);
  return fullName.substr(0, nameStart) + base + std::to_string(k) + "." + extension;
}

bool PastMaxSize(long long size, int maxSize) { return maxSize > 0 && size > static_cast<long long>(maxSize); }

void ShiftArchives(const std::string& fullName, int maxHistory) {
  // Counting down empties each number before its younger neighbour moves in; counting up would
  // overwrite archive 2 with archive 1.
  for (int d = maxHistory; d >= 1; --d) {
    ::unlink(ArchiveName(fullName, d + 1).c_str());
    std::rename(ArchiveName(fullName, d).c_str(), ArchiveName(fullName, d + 1).c_str());
  }
}

void MoveToFirstArchive(const std::string& fullName) {
  std::rename(fullName.c_str(), ArchiveName(fullName, 1).c_str());
}

}  // namespace vantor::logging
