#include "core/kinds/logs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/screen/message.h"
#include "core/text/literal.h"
#include "core/screen/output.h"
#include "core/base/state.h"

enum LogKind { KIND_LINE = 1, KIND_PROMPT = 2 };

// The files a piece goes to, as bits.
enum { TO_CAPTURE = 1, TO_MOVIE = 2 };

static const char *kind_name(int kind) { return kind == KIND_PROMPT ? "prompt" : "line"; }

static FILE *record_file;
static FILE *capture_file;
static FILE *movie_file;
// When the last piece was logged, on a clock that never steps back; 0 while
// nothing is being logged, so a first piece never measures from the epoch.
static long long movie_clock;

static long long movie_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + 1;  // never 0
}

// One buffered piece of text; its bytes (NUL-terminated) live in the
// buffer's text area at `offset`. `written` holds the files that already
// have it: a piece goes to the open files as it arrives, and stays in the
// buffer only for a log started later.
struct LogEntry {
    int kind;
    long delay_ms;
    int offset;
    int length;
    int written;
};

// The delay buffer: a text area used as a ring and a ring of entries.
static char *area;
static int area_size;
static LogEntry *entries;
static int entry_capacity;
static int entry_first;
static int entry_count;

// Once nothing is logged any more, the next log starts its own clock.
static void stop_clock_when_idle(void)
{
    if (!area && !capture_file && !movie_file)
        movie_clock = 0;
}

static int open_files(void) { return (capture_file ? TO_CAPTURE : 0) | (movie_file ? TO_MOVIE : 0); }

static void write_piece(int files, int kind, long delay_ms, const char *text, int length)
{
    if (movie_file && (files & TO_MOVIE)) {
        if (delay_ms != 0)
            fprintf(movie_file, "%s %ld\n", "sleep", delay_ms);
        fprintf(movie_file, "%s ", kind_name(kind));
        fwrite(text, 1, (size_t)length, movie_file);
        fputc('\n', movie_file);
    }
    if (capture_file && (files & TO_CAPTURE)) {
        fwrite(text, 1, (size_t)length, capture_file);
        if (kind == KIND_LINE)
            fputc('\n', capture_file);
    }
}

// A crash or a kill must not take what was logged with it: the files get
// each piece as it is logged, not when the C library's buffer fills.
static void push_files(void)
{
    if (capture_file)
        fflush(capture_file);
    if (movie_file)
        fflush(movie_file);
}

static void flush_oldest(void)
{
    LogEntry *e = &entries[entry_first];
    write_piece(open_files() & ~e->written, e->kind, e->delay_ms, area + e->offset, e->length);
    entry_first = (entry_first + 1) % entry_capacity;
    entry_count--;
}

void log_flush(void)
{
    while (entry_count > 0)
        flush_oldest();
    entry_first = 0;
    push_files();
}

// A log just opened gets what the buffer holds at once.
static void write_buffer_to(int file)
{
    for (int i = 0; i < entry_count; i++) {
        LogEntry *e = &entries[(entry_first + i) % entry_capacity];
        write_piece(file & ~e->written, e->kind, e->delay_ms, area + e->offset, e->length);
        e->written |= file;
    }
    push_files();
}

// Where `need` contiguous bytes fit in the text area, or -1.
static int free_offset(int need)
{
    if (entry_count == 0)
        return need <= area_size ? 0 : -1;
    const LogEntry *oldest = &entries[entry_first];
    const LogEntry *newest = &entries[(entry_first + entry_count - 1) % entry_capacity];
    int write = newest->offset + newest->length + 1;
    if (newest->offset >= oldest->offset) {  // not wrapped: free space at the end and the start
        if (area_size - write >= need)
            return write;
        if (oldest->offset >= need)
            return 0;
        return -1;
    }
    return oldest->offset - write >= need ? write : -1;
}

// Stores a piece in the buffer, writing out the oldest entries to make
// room; false when the piece can never fit.
static bool buffer_piece(int kind, long delay_ms, const char *text, int length, int written)
{
    if (length >= area_size - 1) {
        core_message("#line too long, discarded from movie/capture buffer\n");
        return false;
    }
    int offset = -1;
    while (entry_count == entry_capacity || (offset = free_offset(length + 1)) < 0)
        flush_oldest();
    LogEntry *e = &entries[(entry_first + entry_count) % entry_capacity];
    e->kind = kind;
    e->delay_ms = delay_ms;
    e->offset = offset;
    e->length = length;
    e->written = written;
    memcpy(area + offset, text, (size_t)length);
    area[offset + length] = 0;
    entry_count++;
    return true;
}

void log_text(const char *data, int length, int is_sent)
{
    if (!area && !capture_file && !movie_file)
        return;
    if (is_sent && (line_mode & LINE_MODE_NO_ECHO))
        length = 0;  // a password must never reach a log
    long long now = movie_now_ms();
    long delay_ms = movie_clock ? (long)(now - movie_clock) : 0;
    movie_clock = now;
    int start = 0;
    bool first = true;
    while (start < length || (first && is_sent)) {
        const char *lf = (const char *)memchr(data + start, '\n', (size_t)(length - start));
        int end = lf ? (int)(lf - data) : length;
        int kind = (lf || is_sent) ? KIND_LINE : KIND_PROMPT;
        long delay = first ? delay_ms : 0;
        first = false;
        int files = open_files();
        if (area && !buffer_piece(kind, delay, data + start, end - start, files))
            break;
        write_piece(files, kind, delay, data + start, end - start);
        start = lf ? end + 1 : length;
    }
    push_files();
}

int log_buffer_size(void) { return area_size; }

void log_set_buffer(int size)
{
    if (size != 0 && size < 1000) {
        core_message("#buffer size must be 0 (zero) or >= 1000\n");
        return;
    }
    if (size == area_size)
        return;
    log_flush();
    free(area);
    free(entries);
    area = NULL;
    entries = NULL;
    area_size = 0;
    entry_capacity = 0;
    if (size > 0) {
        errno = 0;
        area = (char *)malloc((size_t)size);
        entries = (LogEntry *)calloc((size_t)(size / 16), sizeof(LogEntry));
        if (!area || !entries) {
            free(area);
            free(entries);
            area = NULL;
            entries = NULL;
            if (!errno)
                errno = ENOMEM;
            report_system_error("malloc");
            return;
        }
        area_size = size;
        entry_capacity = size / 16;
    }
    stop_clock_when_idle();
    if (opt(OPT_INFO))
        core_message("#buffer resized to %d bytes%s\n", size, size == 0 ? " (disabled)" : "");
}

void record_line(const char *text)
{
    if (!record_file)
        return;
    if (!(line_mode & LINE_MODE_NO_ECHO))  // a password must never reach a log
        fputs(text, record_file);
    fputc('\n', record_file);
    fflush(record_file);
}

void logs_sent_line(const char *text) { log_text(text, (int)strlen(text), 1); }

void logs_typed_line(const char *text) { record_line(text); }

void logs_close_all(void)
{
    log_flush();
    FILE **files[] = {&record_file, &capture_file, &movie_file};
    for (FILE **f : files)
        if (*f) {
            fclose(*f);
            *f = NULL;
        }
    stop_clock_when_idle();
}

// ---- opening and closing ---------------------------------------------------

static FILE **log_file(int log) { return log == LOG_CAPTURE ? &capture_file : log == LOG_MOVIE ? &movie_file : &record_file; }

bool log_is_open(int log) { return *log_file(log) != NULL; }

bool log_open(int log, const char *name, const char *mode)
{
    FILE **file = log_file(log);
    *file = fopen(name, mode);
    return *file != NULL;
}

void log_catch_up(int log)
{
    if (log == LOG_RECORD)
        return;
    // The movie starts now, or with the oldest piece the buffer still holds:
    // then the buffered pieces keep their spacing and the first one opens
    // the movie without a pause.
    if (log == LOG_MOVIE) {
        if (entry_count > 0)
            entries[entry_first].delay_ms = 0;
        else
            movie_clock = movie_now_ms();
    }
    write_buffer_to(log == LOG_MOVIE ? TO_MOVIE : TO_CAPTURE);
}

void log_close(int log)
{
    FILE **file = log_file(log);
    if (log != LOG_RECORD)
        log_flush();
    fclose(*file);
    *file = NULL;
    if (log != LOG_RECORD)
        stop_clock_when_idle();
}
