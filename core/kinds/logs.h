// Session logs: #capture (the session text), #movie (the same with its
// timing, for replay) and #record (the lines the player types), with an
// optional delay buffer that keeps recent text for a log started later.
// What is logged reaches the files at once (one write per received chunk),
// so a window that is killed loses nothing it had received.
// No password ever reaches a log: while the server reads without echo, a
// sent or recorded line is logged empty.
#pragma once

// Logs a piece of session text: a block received from a MUD (is_sent 0)
// or a line sent to the default connection (is_sent 1, without its LF).
void log_text(const char *data, int length, int is_sent);
// Writes every buffered entry to the open files and empties the buffer.
void log_flush(void);
// #setvar buffer: 0 removes the buffer, otherwise at least 1000 bytes.
void log_set_buffer(int size);
// The delay buffer's size in bytes (0: none), for the definitions file.
int log_buffer_size(void);
// Writes a typed line to the #record file when one is open.
void record_line(const char *text);

// A line sent to the default connection (the send path's hook).
void logs_sent_line(const char *text);
// A line the player entered, for #record.
void logs_typed_line(const char *text);
// Flushes the buffer and closes every log (#quit).
void logs_close_all(void);

// The three log files: the session text, the same with its timing, the
// typed lines.
enum LogFile { LOG_CAPTURE, LOG_MOVIE, LOG_RECORD };
bool log_is_open(int log);
// Opens the log's file (fopen mode); false when it cannot be opened.
bool log_open(int log, const char *name, const char *mode);
// A log just opened gets what the delay buffer holds at once.
void log_catch_up(int log);
// Closes an open log, the session logs after writing what is buffered.
void log_close(int log);
