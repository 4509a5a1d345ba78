#include "core/keys.h"

void keys_install_default_editing(void) {}
void keys_install_default_keypad(void) {}
int keys_count(void) { return 0; }
