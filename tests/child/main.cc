// A small program the platform tests start as a child, the same on every
// system, so one test runs against each system's form of starting and running
// programs. The first argument names what it does:
//   output COUNT CODE     COUNT times 'x' and a line end on standard output, then exits with CODE
//   report NAME…          its own path and '|', each variable's value and '|', then standard
//                         input, then a line end;
//                         a line on standard error beside
//   sleep SECONDS         "early" on standard output, then sleeps
//   note FILE ARGUMENT…   writes "<working folder>|ARGUMENT|…" to FILE, in one rename
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as they are: no line ends of the console's kind.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 2) return 2;
  const std::string_view what = argv[1];
  if (what == "output" && argc == 4) {
    std::cout << std::string(std::stoul(argv[2]), 'x') << '\n' << std::flush;
    return std::atoi(argv[3]);
  }
  if (what == "report") {
    std::cout << argv[0] << '|';
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      std::cout << (value ? value : "") << '|';
    }
    std::cout << std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::cerr << "noise" << std::endl;
    std::cout << '\n' << std::flush;
    return 0;
  }
  if (what == "sleep" && argc == 3) {
    std::cout << "early\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[2])));
    return 0;
  }
  if (what == "note" && argc >= 3) {
    std::string text = std::filesystem::current_path().string();
    for (int i = 3; i < argc; ++i) text += std::string("|") + argv[i];
    const std::string temporary = std::string(argv[2]) + ".tmp";
    std::ofstream(temporary, std::ios::binary) << text;
    std::filesystem::rename(temporary, argv[2]);
    return 0;
  }
  return 2;
}
