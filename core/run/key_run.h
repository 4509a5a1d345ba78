// Running key bindings (key presses and #key).
#pragma once
#include "core/kinds/keys.h"

// Runs a binding's function with its text, as a key press does.
void bind_run(KeyBinding *binding);
