// What the definition kinds share.
#pragma once

// True (after saying so) when a definition command's argument holds a
// line break: the file keeps one definition per line and would split it.
bool definition_breaks_line(const char *command, const char *arg);
