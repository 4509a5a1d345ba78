// A crash must not leave the process's memory (a password kept to mask it,
// what the keyring gave) in a core file, nor may another process of the
// same user read that memory through ptrace or /proc.
#pragma once

// Lowers the core-file limit (soft and hard) to 0 and marks the process as
// not dumpable. False when either could not be done.
bool core_dumps_forbid();
