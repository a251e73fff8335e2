/*
 * Loads the DLS file. A non-empty option path wins over the environment value, and a file named
 * either way must be read or the call fails. With neither, the installed path is tried, and a
 * failure there stays silent.
 */
#include "base/dls_file.h"

#include "base/read_file.h"
#include "engine/patch_format.h"

namespace dvz {

const char* const installedDlsPath = DVZ_INSTALLED_DLS_PATH;

namespace {

// Reads up to dlsReadLimit bytes; a longer file is read only that far.
bool readDls(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  if (!readInputFile(path, bytes, error, dlsReadLimit)) return false;
  bytes.shrink_to_fit();
  return true;
}

}  // namespace

bool findDlsFile(const std::string& optionPath, const char* environmentValue, DlsFile& file, std::string& error,
                 const std::string& installedPath) {
  file = DlsFile{};
  // A null environment value counts as unnamed, just like an empty one.
  std::string named = !optionPath.empty() ? optionPath : environmentValue ? environmentValue : "";
  if (!named.empty()) {
    if (!readDls(named, file.bytes, error)) return false;
    file.path = named;
    return true;
  }
  std::string ignored;
  // A failed read here is no error: its message is dropped and file.path stays empty.
  if (readDls(installedPath, file.bytes, ignored)) file.path = installedPath;
  return true;
}

std::string noDlsFileNote(const std::string& installedPath) {
  return "no DLS file found (give --dls FILE, set " + std::string(dlsEnvironmentVariable) + " or install one at " +
         installedPath + "); DlsWave sounds stay silent";
}

}  // namespace dvz
