// The keys the window's menus take before the key bindings see them, as
// the shell reports them (core_set_menu_keys): a binding of such a key
// never runs, and #bind says so.
#pragma once

#include "core/kinds/keys.h"

// Forgets the menu keys, before the shell's new list is added.
void menu_keys_clear(void);
// Adds a key: its sequence as the key handler would send it, the shortcut's
// name and the menu item. Beyond the list's room, or without a sequence
// that fits, the key goes unmarked.
void menu_keys_add(const char *sequence, int length, const char *shortcut, const char *item);

// The menu key that hides `binding`, as "Ctrl+K (Connect…)", or null.
// The text is valid until the menu keys change.
const char *menu_key_hiding(const KeyBinding *binding);

// Prints a warning when a menu key hides `binding` (after defining it).
void menu_key_warn(const KeyBinding *binding);
