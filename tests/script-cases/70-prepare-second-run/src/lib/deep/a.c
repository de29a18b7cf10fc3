/* Minimal one-token content, with no includes, definitions or control flow. */
a
