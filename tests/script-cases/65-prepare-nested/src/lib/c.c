/* A single bare token with no declaration or statement around it, so it defines nothing. */
a
