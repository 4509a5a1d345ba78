// The connection to speech-dispatcher. Every call into the library runs on
// one worker thread of this unit, so a daemon that is slow to answer, or
// never answers, holds up only that thread: the GUI thread queues requests
// and reads the state, and never waits.
#pragma once

enum SpeechClientState {
    SPEECH_CLOSED = 0,   // never opened, or closed
    SPEECH_OPENING = 1,  // the worker is connecting
    SPEECH_READY = 2,
    SPEECH_FAILED = 3,   // speech_client_error() tells why
};

// Starts connecting unless open or opening already (a failed client tries
// again). The address is the library's default: $SPEECHD_ADDRESS, else the
// user's socket, starting the daemon when it may be started.
void speech_client_open(void);
int speech_client_state(void);
// One line on why opening failed; "" otherwise. Valid until the next open.
const char *speech_client_error(void);
// Milliseconds since the last open began (for a daemon that never answers).
long speech_client_opening_ms(void);

// Queue requests for the worker, in order. The text is UTF-8 and is one
// message; the client copies it.
void speech_client_say(const char *text);
// Stops the message being spoken and drops the ones handed over.
void speech_client_cancel(void);
// -100..100; a rate outside that range is clamped.
void speech_client_set_rate(int rate);
// "" keeps the daemon's own voice.
void speech_client_set_voice(const char *name);
// Messages handed to the daemon that it has neither finished nor cancelled.
int speech_client_busy(void);
// Closes the connection (the worker ends once its queue is done).
void speech_client_close(void);
// Every later open fails at once with this reason: the library talks to
// the daemon (and may start it) by itself, which a sandboxed run forbids.
void speech_client_disable(const char *reason);
