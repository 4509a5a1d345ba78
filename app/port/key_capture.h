// Waiting for the key #bind asks for (slot 4): the input line hands over
// raw bytes, the socket watches pause, and the status bar says why.
#pragma once

// Slot 4: the next byte typed, or -1 at the timeout or when the window
// closes (timeout_ms 0 waits without limit, below 0 ends the capture).
int on_key_capture(int timeout_ms);
