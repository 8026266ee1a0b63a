#pragma once
// Rotation of a log file into numbered archives: past a size the file becomes archive 1,
// and the older archives shift up by one, the oldest dropping out.
#include <string>

namespace vantor::logging {

// Archive k (1, 2, ...) of a log file: the same folder, the base name (up to the first
// full stop) followed by k, a full stop and the extension (from the last full stop,
// with its full stop), so "dir/LogLogFile.Txt" gives "dir/LogLogFile3..Txt" for k = 3.
std::string ArchiveName(const std::string& fullName, int k);

// Whether a file of that size is to be archived: strictly larger than maxSize, and
// maxSize above 0.
bool PastMaxSize(long long size, int maxSize);

// Makes room for a new archive 1: for d = maxHistory down to 1, deletes archive d + 1 and
// renames archive d to d + 1. Failures are skipped: a missing archive is normal, and a
// rename the system refuses leaves the files as they were.
void ShiftArchives(const std::string& fullName, int maxHistory);

// Renames the file to its archive 1; a failure leaves it where it is.
void MoveToFirstArchive(const std::string& fullName);

}  // namespace vantor::logging
