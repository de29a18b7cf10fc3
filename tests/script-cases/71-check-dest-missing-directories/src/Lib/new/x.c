/* A lone token makes up the content, so there is no state or call order to keep. */
a
