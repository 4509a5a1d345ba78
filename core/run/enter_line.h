// Entering the input line (Enter, the &enter-line editing function).
#pragma once

// Runs the edit buffer as an entered line (echo, record, send or dispatch,
// history) and prepares the next input line.
void edit_enter_line(void);
