/* Carries a lone token as its whole content and has no code to run. */
a
