/*
 * Switches the process to a Ukrainian locale for as long as an object lives. The constructor saves
 * the current locale and two environment variables, has the locale compiled on first use, then
 * sets the variables and calls setlocale; the destructor puts all three back. On Windows both do
 * nothing and set() stays false.
 */
#include "support/desktop_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zv::testing {

#ifdef _WIN32

UkrainianDesktopLocale::UkrainianDesktopLocale() = default;
UkrainianDesktopLocale::~UkrainianDesktopLocale() = default;

#else

namespace {

namespace fs = std::filesystem;

constexpr const char* kLocale = "uk_UA.UTF-8";

// Keeps an unset variable apart from one set to an empty text, so that put_back can unset the
// first and restore the second.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void put_back(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// The locale compiled into a folder of its own, removed at the end of the run.
struct CompiledLocale {
  CompiledLocale() : folder(fs::temp_directory_path() / ("zv-locale-" + std::to_string(::getpid()))) {
    fs::create_directories(folder);
    const std::string command = "localedef -i uk_UA -f UTF-8 '" + (folder / kLocale).string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      failure = "localedef cannot compile uk_UA.UTF-8: Debian's package `locales` holds its sources";
    }
  }
  ~CompiledLocale() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path folder;
  std::string failure;
};

}  // namespace

UkrainianDesktopLocale::UkrainianDesktopLocale()
    : saved_locale_(std::setlocale(LC_ALL, nullptr)),
      saved_locpath_(environment("LOCPATH")),
      saved_lc_all_(environment("LC_ALL")) {
  // Compiled by the first object and shared by later ones; a failure is kept, so each object made
  // reports it.
  static const CompiledLocale compiled;
  if (!compiled.failure.empty()) {
    ADD_FAILURE() << compiled.failure;
    return;
  }
  ::setenv("LOCPATH", compiled.folder.c_str(), 1);
  ::setenv("LC_ALL", kLocale, 1);
  // The empty name makes setlocale read the environment, so both variables must be set before this
  // call.
  set_ = std::setlocale(LC_ALL, "") != nullptr;
  if (!set_) ADD_FAILURE() << "setlocale does not take " << kLocale;
}

UkrainianDesktopLocale::~UkrainianDesktopLocale() {
  std::setlocale(LC_ALL, saved_locale_.c_str());
  put_back("LOCPATH", saved_locpath_);
  put_back("LC_ALL", saved_lc_all_);
}

#endif

}  // namespace zv::testing
