#include <cstdio>

int main() {
  std::puts("ZornivelLauncher 0.3.2");
  return 0;
}
