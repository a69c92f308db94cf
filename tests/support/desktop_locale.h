// The process locale of a player with a Ukrainian desktop, whose numbers take
// a decimal comma, set the way the GTK host sets it: gtk_init takes it from
// the environment with setlocale(LC_ALL, "").
#pragma once

#include <optional>
#include <string>

namespace zv::testing {

// Linux: glibc's uk_UA.UTF-8, compiled once per test run from Debian's locale
// sources (package `locales`) into a temporary folder named by LOCPATH, so
// the machine needs no generated locale; a locale that cannot be set fails
// the test. Windows has no GTK host: nothing is set there. The environment
// and the C locale come back when the object goes. Make it while no other
// thread of the test runs: the process locale is shared by all of them.
class UkrainianDesktopLocale {
 public:
  UkrainianDesktopLocale();
  ~UkrainianDesktopLocale();
  UkrainianDesktopLocale(const UkrainianDesktopLocale&) = delete;
  UkrainianDesktopLocale& operator=(const UkrainianDesktopLocale&) = delete;

  // Whether the locale is the process's now: a test skips the rest without it.
  bool set() const { return set_; }

 private:
  bool set_ = false;
  std::string saved_locale_;
  std::optional<std::string> saved_locpath_, saved_lc_all_;
};

}  // namespace zv::testing
