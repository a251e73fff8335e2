// Where the General MIDI DLS file comes from. Linux has no system copy, so
// the file is taken from the command line (--dls FILE), else from the
// environment variable DUVIDIZE_DLS, else from the path an installation
// puts it at. Without one the engine's DLS waves stay empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dvz {

extern const char* const installedDlsPath;
constexpr const char* dlsEnvironmentVariable = "DUVIDIZE_DLS";

struct DlsFile {
  std::string path;            // empty: no file was found
  std::vector<uint8_t> bytes;  // at most dlsReadLimit
};

// optionPath and environmentValue may be empty or null. A file named by
// either must be readable: otherwise false with error = "FILE: reason". A
// missing installed file is no error (file.path stays empty).
bool findDlsFile(const std::string& optionPath, const char* environmentValue, DlsFile& file, std::string& error,
                 const std::string& installedPath = installedDlsPath);

// The note a program prints once when a song with DlsWave nodes finds no file.
std::string noDlsFileNote(const std::string& installedPath = installedDlsPath);

}  // namespace dvz
