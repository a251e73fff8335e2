#include "base/dls_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/patch_format.h"

namespace dvz {

const char* const installedDlsPath = DVZ_INSTALLED_DLS_PATH;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads up to dlsReadLimit bytes; a longer file is read only that far.
bool readDls(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes.resize(dlsReadLimit);
  size_t read = std::fread(bytes.data(), 1, bytes.size(), f.get());
  if (std::ferror(f.get())) {
    error = path + ": " + std::strerror(errno);
    bytes.clear();
    return false;
  }
  bytes.resize(read);
  bytes.shrink_to_fit();
  return true;
}

}  // namespace

bool findDlsFile(const std::string& optionPath, const char* environmentValue, DlsFile& file, std::string& error,
                 const std::string& installedPath) {
  file = DlsFile{};
  std::string named = !optionPath.empty() ? optionPath : environmentValue ? environmentValue : "";
  if (!named.empty()) {
    if (!readDls(named, file.bytes, error)) return false;
    file.path = named;
    return true;
  }
  std::string ignored;
  if (readDls(installedPath, file.bytes, ignored)) file.path = installedPath;
  return true;
}

std::string noDlsFileNote(const std::string& installedPath) {
  return "no DLS file found (give --dls FILE, set " + std::string(dlsEnvironmentVariable) + " or install one at " +
         installedPath + "); DlsWave sounds stay silent";
}

}  // namespace dvz
