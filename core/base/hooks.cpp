/*
 * The one CoreHooks instance, its pointers null until start-up fills them.
 */
#include "core/base/hooks.h"

CoreHooks core_hooks;
