/* Consists of one bare token, so it gives other code nothing to call. */
a
