// The receive path: decoded text from a connection cut into lines, offered
// to actions and printed.
#pragma once
#include "core/conn.h"

void receive_text(ConnRow *row, const char *data, int length);
