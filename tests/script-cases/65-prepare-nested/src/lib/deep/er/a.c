/* One line of content, a lone token that declares no type, function or variable. */
a
