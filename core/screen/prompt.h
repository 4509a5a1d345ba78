// The pending text of the default connection (an unfinished line or a
// recognised prompt, held in $prompt) and how it is kept on the last line
// of the screen: other output erases it first and core_tick draws it again.
#pragma once

enum { PROMPT_PROVISIONAL = 0 };

// Text is pending for the default connection.
extern bool prompt_pending;
// 0 while the pending text is only a provisional, unfinished line; n > 0 or
// PROMPT_ALL (actions.h) once it was recognised as a prompt.
extern int prompt_length;

// Drawing the pending text (prompt_show, core/session/show.h): begin says
// whether there is any to draw, done records where the drawing ended.
bool prompt_show_begin(void);
void prompt_show_done(void);
// The pending text is on the last line and nothing was printed after it.
bool prompt_displayed(void);
// Removes a displayed prompt ("\r\033[K"); core_tick draws it again.
void prompt_remove(void);
// The same for printers that are about to write a message.
void prompt_erase_for_message(void);
// A displayed recognised prompt gives way to new text from the MUD: with
// the compact option it is erased, otherwise a newline keeps it on its line.
// `overtaken_too`: also end the line when other output already follows the
// prompt on it.
void prompt_end_line(bool overtaken_too);
// A displayed provisional line turned out complete: a newline ends it.
void prompt_keep_line(void);
// Output erased or overtook the pending text (prompt_redraw_if_disturbed).
bool prompt_redraw_wanted(void);
// Its last visible character (trailing SGR sequences ignored) is none of
// " \t>:?]})$#%*!|-".
bool prompt_is_unfinished(const char *text);
// Forgets the pending text (tests, a closed connection).
void prompt_reset(void);
