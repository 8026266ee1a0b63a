/*
 * Starts the Qt application once per process and puts files and folders into the state a fuzz
 * input needs. Scratch folders are recorded in one shared list, which the exit handler walks to
 * delete them. PutFile and PutFolder first clear an entry of the other kind, so one path can
 * switch between file, folder and absent from one input to the next.
 */
#include "fuzz_support.h"

#include <QCoreApplication>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "common/uncaught.h"
#include "wire/frame_codec.h"

namespace vantor::fuzz {
namespace {

std::vector<std::filesystem::path>& Folders() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

void RemoveFolders() {
  std::error_code ec;
  for (const auto& f : Folders()) std::filesystem::remove_all(f, ec);
}

}  // namespace

void InitProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    // QCoreApplication keeps references to argc and argv, so both are static and live as long as
    // the application.
    static int argc = 1;
    static char name[] = "vantor-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    SetUncaughtExceptionHandler([](const std::string&) {});
    std::atexit(RemoveFolders);
  });
}

std::filesystem::path ScratchFolder(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("vantor-" + name + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // a zero byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) std::abort();
  Folders().emplace_back(buf.data());
  return Folders().back();
}

void PutFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool present) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) std::filesystem::remove_all(path, ec);
  if (!present) {
    std::filesystem::remove(path, ec);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutFolder(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) std::filesystem::remove(path, ec);
  std::filesystem::create_directory(path, ec);
}

TData Frame(const TData& body) { return wire::EncodeFrame(body); }

}  // namespace vantor::fuzz
