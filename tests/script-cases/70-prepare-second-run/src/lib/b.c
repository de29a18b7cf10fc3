/* The whole content is one token, which forms no complete C declaration by itself. */
a
