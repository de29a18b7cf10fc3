/* Just one short line of text, with no function or data defined. */
a
