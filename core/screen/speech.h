// Reader mode: what the player would see, spoken through speech-dispatcher.
// The output channel hands every byte it prints to speech_tap unless a
// printer marked its bytes as not for speech (echoes of commands, the
// prompt, which is spoken once when it arrives rather than at every
// redraw). Lines wait in a queue here and go to the daemon one at a time;
// while more wait than could be spoken in a few seconds, the oldest give
// way to a count of them.
#pragma once

// Reader mode is on: the daemon answered and output is spoken.
extern bool speech_on;
// The screen-reader mode is on: the third terminal-type answer says so
// (MTTS bit 64). Set as soon as reader mode is chosen, before the daemon
// answers, and cleared when reader mode ends.
extern bool speech_screen_reader;

// The output channel's bytes (session encoding, with escape sequences).
void speech_tap(const char *bytes, int n);
static inline bool speech_listening(void);

// Printers whose bytes are not spoken nest these.
void speech_quiet_begin(void);
void speech_quiet_end(void);
// Echoes of commands are quiet unless the player asked to hear them.
void speech_echo_begin(void);
void speech_echo_end(void);

// The pending text's printing (prompt_show) goes to the prompt's own buffer.
void speech_prompt_begin(void);
void speech_prompt_end(void);
// A pending text arrived: `final` when it is a recognised prompt (spoken
// now), else an unfinished line, spoken if it stays a moment.
void speech_prompt_arrived(bool final);
// The pending text became a complete line that is not printed again.
void speech_prompt_completed(void);
// The pending text was spoken already.
bool speech_prompt_spoken(void);

// Speaks UTF-8 (`utf8`) or session-encoded text as one message, after what
// waits already.
void speech_say(const char *text, bool utf8);
// Stops speaking and forgets what waits.
void speech_stop(void);
// Speaks the text at once: stops what is spoken and what waits first.
void speech_say_now(const char *text, bool utf8);

// Turns reader mode on (once the daemon answers) or off.
void speech_set_mode(bool on);
// The voice and rate asked for (INT_MIN, "": the daemon's own). Setting
// them back to the daemon's own opens a new connection to it, which starts
// from its own settings; false when the name is no voice name.
int speech_rate(void);
const char *speech_voice(void);
void speech_set_rate(int rate);
bool speech_set_voice(const char *name);
// Hands waiting lines to the daemon and reports the outcome of opening it;
// milliseconds until it wants to run again, or -1.
int speech_tick(void);
// Session encoding of the core's text: true for Latin-1, else UTF-8.
void speech_set_latin1(bool latin1);

// Options the shell keeps in its settings.
extern bool speech_interrupt;  // new output stops what is being spoken
extern bool speech_echo;       // the player's own commands are spoken

// Back to the start state (tests).
void speech_reset(void);

// ---- inline --------------------------------------------------------------

extern int speech_quiet_depth;
extern bool speech_wanted;
// While the daemon is being reached, output is kept for it too.
static inline bool speech_listening(void) { return (speech_on || speech_wanted) && speech_quiet_depth == 0; }
