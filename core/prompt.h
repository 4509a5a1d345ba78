// The prompt of the default connection as shown on the last screen line.
#pragma once

// Removes a displayed prompt before a message is printed over it.
void prompt_erase_for_message(void);
// Redraws the prompt (and the typed line) when output disturbed them.
void prompt_redraw_if_disturbed(void);
