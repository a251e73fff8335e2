// Runs a built program as a user would and captures what it says.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace dvz::test {

struct CommandResult {
  int status;  // exit status, -1 if it did not exit normally
  std::string out, err;
};

// `command` is passed to the shell; stderr goes through `errFile`.
inline CommandResult runCommand(const std::string& command, const std::string& errFile) {
  CommandResult result{};
  FILE* pipe = ::popen((command + " 2>'" + errFile + "'").c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  result.err.assign(std::istreambuf_iterator<char>(err), {});
  return result;
}

}  // namespace dvz::test
