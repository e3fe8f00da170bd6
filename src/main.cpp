#include <cstdio>

int main() {
  std::puts("Vantrel-PC SE");
  return 0;
}
