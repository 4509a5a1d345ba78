// Ending the session: the work behind #quit and the core_quit entry point.
#pragma once

// Closes the logs, saves the definitions when allowed, prints the
// statistics and calls the exit slot, which ends the process; without a
// slot the process ends here with status 0. A slot that returns keeps the
// process, and so does this function.
void session_quit(void);
