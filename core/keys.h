// Key bindings: terminal key sequences bound to commands or editing functions.
#pragma once

void keys_install_default_editing(void);
void keys_install_default_keypad(void);
// Number of bindings defined.
int keys_count(void);
