// The login of a saved server: what goes to the server once after it
// connects (one line made from a form, once the server has said something,
// or the name and then the password, each at the server's next prompt), and
// the password it holds shown as ******** wherever a sent or typed line is
// shown or kept: the screen, #capture, #movie, #record and the history.
#pragma once
#include <stddef.h>

#include "core/base/dynstr.h"

#define LOGIN_MASK "********"

// Arms the login for the connection with this net handle. `form` holds
// "{name}" and "{password}" where those go; with `at_prompts` the name and
// the password are sent each at a prompt and the form is not used.
void login_set(int handle, const char *form, const char *name, const char *password, bool at_prompts);
// Forgets the login and its password.
void login_clear(void);
// The text to show or keep for a line sent or typed: the line itself, or
// (in *scratch) a copy with LOGIN_MASK in place of every occurrence of the
// password's bytes, whatever surrounds them, and of the password's place
// when the line matches the form ("{name}" one word, "{password}" any text
// that lets the rest of the form match, the longest first).
const char *login_masked(const char *line, DynStr *scratch);
// Sends what is due (the tick): the form's line once the connection is
// open, the next of name and password once its server showed a new prompt.
void login_tick(void);
// A new unfinished text (or prompt) from the default connection's server.
void login_prompt_seen(void);
// Text (or a prompt mark) arrived from the server of this connection.
void login_text_seen(int handle);
// Overwrites bytes that held a password, in a way the compiler keeps.
void login_wipe(void *bytes, size_t length);
// The connection closed: its login goes with it.
void login_connection_closed(int handle);
