// How the core reaches a platform facility that tests replace with a fake:
// `facility<I>()` answers the installed stand-in, or the system's own form
// (defined once per interface in the platform's folder, e.g. linux/).
#pragma once

#include <atomic>

namespace zv::platform {

template <class Interface>
Interface& system_facility();

template <class Interface>
struct InstalledFacility {
  static inline std::atomic<Interface*> instance{nullptr};
};

template <class Interface>
Interface& facility() {
  if (Interface* fake = InstalledFacility<Interface>::instance.load()) return *fake;
  return system_facility<Interface>();
}

// Installs a stand-in for the lifetime of this object (tests only).
template <class Interface>
class ScopedFacility {
 public:
  explicit ScopedFacility(Interface& stand_in)
      : previous_(InstalledFacility<Interface>::instance.exchange(&stand_in)) {}
  ~ScopedFacility() { InstalledFacility<Interface>::instance.store(previous_); }
  ScopedFacility(const ScopedFacility&) = delete;
  ScopedFacility& operator=(const ScopedFacility&) = delete;

 private:
  Interface* previous_;
};

}  // namespace zv::platform
