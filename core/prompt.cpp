/*
 * Both prompt hooks have empty bodies here, so calling them never changes the screen.
 */
#include "core/prompt.h"

void prompt_erase_for_message(void) {}
void prompt_redraw_if_disturbed(void) {}
