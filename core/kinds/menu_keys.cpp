#include "core/kinds/menu_keys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/screen/message.h"

// Few menus have more shortcuts than this; the rest would go unmarked.
enum { MENU_KEYS_MAX = 64, MENU_KEY_SEQUENCE_MAX = 32, MENU_KEY_NOTE_MAX = 160 };

struct MenuKey {
    char sequence[MENU_KEY_SEQUENCE_MAX];
    int length;
    char note[MENU_KEY_NOTE_MAX];  // "Ctrl+K (Connect…)"
};

static MenuKey menu_keys[MENU_KEYS_MAX];
static int menu_key_count;

void menu_keys_clear(void) { menu_key_count = 0; }

void menu_keys_add(const char *sequence, int length, const char *shortcut, const char *item)
{
    if (menu_key_count >= MENU_KEYS_MAX || !sequence || length <= 0 || length > MENU_KEY_SEQUENCE_MAX)
        return;
    MenuKey *m = &menu_keys[menu_key_count++];
    memcpy(m->sequence, sequence, (size_t)length);
    m->length = length;
    snprintf(m->note, sizeof m->note, "%s (%s)", shortcut ? shortcut : "", item ? item : "");
}

// The binding the key handler would run for a menu key is the one the menu
// takes the key from: the same lookup, so both cursor-key modes count.
const char *menu_key_hiding(const KeyBinding *binding)
{
    for (int i = 0; binding && i < menu_key_count; i++)
        if (bind_lookup(menu_keys[i].sequence, menu_keys[i].length) == binding)
            return menu_keys[i].note;
    return NULL;
}

void menu_key_warn(const KeyBinding *binding)
{
    const char *note = menu_key_hiding(binding);
    if (note)
        core_message("#warning: the menu shortcut %s takes this key first: the binding %s never runs.\n", note,
                     binding->name);
}
