/* The floor for "zuv-setup -V": a plain C program that prints the same line. */
#include <stdio.h>

int main(void) {
  puts("zuv-setup 1.23.0-beta.202601221751");
  return 0;
}
