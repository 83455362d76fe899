/* Stands in for xdg-open in the start-up timings: it does nothing and
 * reports success, so that the opener's own cost stays out of the figures. */
int main(void) { return 0; }
