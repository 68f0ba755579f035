/* The floor for "zuv-setup -V": a plain C program that prints the same line. */
#include <stdio.h>

int main(void) {
  puts("zuv-setup " ZUV_VERSION);
  return 0;
}
