/*
 * Refuses definition arguments holding a carriage return or line feed and says which command
 * refused; null passes.
 */
#include "core/kinds/common.h"

#include <string.h>

#include "core/screen/message.h"

bool definition_breaks_line(const char *command, const char *arg)
{
    if (!arg || !strpbrk(arg, "\r\n"))
        return false;
    core_message("#%s: a definition cannot hold a line break\n", command);
    return true;
}
