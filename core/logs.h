// Session logs: #record (typed lines), #capture (output), #movie (timed output).
#pragma once

// A line sent to the default connection, for the logs that keep them.
void logs_sent_line(const char *text);
// A line the player entered, for #record.
void logs_typed_line(const char *text);
// Flush and close every log (#quit).
void logs_close_all(void);
