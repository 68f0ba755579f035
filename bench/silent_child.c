/* A launchctl stand-in that writes nothing and succeeds. */
int main(void) {
  return 0;
}
