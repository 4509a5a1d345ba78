/*
 * Each log hook takes its text and does nothing.
 */
#include "core/logs.h"

void logs_sent_line(const char *text) {}
void logs_typed_line(const char *text) {}
void logs_close_all(void) {}
