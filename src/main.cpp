// The entry: chooses a command-line mode or the window run.
#include <cstdio>

int main() {
  std::fputs("tamlix: the window run is not available in this build\n", stderr);
  return 1;
}
