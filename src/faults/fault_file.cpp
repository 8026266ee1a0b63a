/*
 * Reads the whole file into memory and hands it to ParseFaultSet, adding only the open error.
 */
#include "faults/fault_file.h"

#include <QFile>

namespace vantor::faults {

FaultSetParse LoadFaultFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {{}, "cannot read the file: " + file.errorString().toStdString()};
  return ParseFaultSet(file.readAll());
}

}  // namespace vantor::faults
