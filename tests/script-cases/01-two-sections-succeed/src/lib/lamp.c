/* Forwards to on() with one call, passing no arguments and returning nothing. */
void lamp(void) {
  on();
}
