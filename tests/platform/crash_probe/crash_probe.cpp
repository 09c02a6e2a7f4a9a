// Dies with an access violation, as a faulty test would.
#include <cstdio>

int main() {
  std::puts("crash_probe: writing through a null pointer");
  std::fflush(stdout);
  volatile int *volatile p = nullptr;
  *p = 1;
  return 0;
}
