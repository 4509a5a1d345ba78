// The table of # commands: one row a command, with its handler.
#pragma once

// Hands the table to the dispatcher's sorted command list (once, at start-up).
void command_table_install(void);
