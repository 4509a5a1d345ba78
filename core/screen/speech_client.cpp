/*
 * Runs every speech-dispatcher call on one detached worker thread, fed through a mutex-guarded
 * linked list of requests; the functions the GUI thread calls only push requests or read shared
 * state under the lock. The worker connects first and sets the state to ready, or to failed with a
 * reason. It then takes requests in order until it meets a close request, and on the way out marks
 * itself not running and closed. A worker whose connection failed keeps draining its queue without
 * acting, so reopening first queues a close and waits for that worker to end. An atomic count of
 * messages not yet ended or cancelled lets callers hand over one line at a time.
 */
#include "core/screen/speech_client.h"

#include <libspeechd.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

namespace {

enum RequestKind { REQ_SAY, REQ_CANCEL, REQ_RATE, REQ_VOICE, REQ_CLOSE };

// One queued request: `number` carries the rate for REQ_RATE, and `text` is a heap copy that
// free_request releases.
struct Request {
    RequestKind kind;
    int number;
    char *text;
    Request *next;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wakeup = PTHREAD_COND_INITIALIZER;
// First-in first-out queue: push appends at last_request, the worker takes from first_request, and
// both are null when it is empty.
Request *first_request;
Request *last_request;
bool worker_running;  // under lock
int state = SPEECH_CLOSED;  // under lock
char error_text[256];       // under lock
// Written at each open and read by speech_client_opening_ms to time how long the daemon has taken
// to answer.
long long opened_at_ms;
const char *disabled_reason;  // GUI thread only
// Messages the daemon accepted and has not yet reported ended or cancelled.
std::atomic<int> in_flight{0};

long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock is unaffected by wall-clock changes; 3 s and 250000000 ns give 3250 ms.
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Runs on the library's own thread.
void on_finished(size_t, size_t, SPDNotificationType)
{
    // Decrements without going below zero: REQ_CANCEL or the worker's end may reset the count to 0
    // at the same time, and a plain decrement could then leave -1. On failure
    // compare_exchange_weak reloads n, and the loop tries again.
    int n = in_flight.load();
    while (n > 0 && !in_flight.compare_exchange_weak(n, n - 1)) {
    }
}

void push(RequestKind kind, int number, const char *text)
{
    // If allocation fails, the request is dropped without a word.
    Request *r = (Request *)calloc(1, sizeof *r);
    if (!r)
        return;
    r->kind = kind;
    r->number = number;
    r->text = text ? strdup(text) : NULL;
    if (text && !r->text) {
        free(r);
        return;
    }
    pthread_mutex_lock(&lock);
    if (last_request)
        last_request->next = r;
    else
        first_request = r;
    last_request = r;
    // Wakes the worker if it is waiting on an empty queue.
    pthread_cond_signal(&wakeup);
    pthread_mutex_unlock(&lock);
}

void free_request(Request *r)
{
    free(r->text);
    free(r);
}

void set_failed(const char *why)
{
    pthread_mutex_lock(&lock);
    state = SPEECH_FAILED;
    // the library's text may run over several lines: the first says it
    size_t n = strcspn(why, "\r\n");
    if (n >= sizeof error_text)
        n = sizeof error_text - 1;
    memcpy(error_text, why, n);
    error_text[n] = 0;
    pthread_mutex_unlock(&lock);
}

SPDConnection *connect_daemon(void)
{
    char *error = NULL;
    SPDConnectionAddress *address = spd_get_default_address(&error);
    if (!address) {
        set_failed(error ? error : "no address for speech-dispatcher");
        free(error);
        return NULL;
    }
    // Threaded mode makes the library run its own reader thread, which calls the end and cancel
    // callbacks; the argument 1 lets the library start the daemon.
    SPDConnection *c = spd_open2("brackle", "main", NULL, SPD_MODE_THREADED, address, 1, &error);
    SPDConnectionAddress__free(address);
    if (!c) {
        set_failed(error ? error : "speech-dispatcher did not answer");
        free(error);
        return NULL;
    }
    free(error);
    c->callback_end = on_finished;
    c->callback_cancel = on_finished;
    // Pacing relies on both notifications: without them in_flight would never fall, so the
    // connection is given up.
    if (spd_set_notification_on(c, SPD_END) != 0 || spd_set_notification_on(c, SPD_CANCEL) != 0) {
        spd_close(c);
        set_failed("speech-dispatcher refused to report the end of messages");
        return NULL;
    }
    return c;
}

void *worker(void *)
{
    // A daemon that went away must fail the write, not end the program:
    // this thread, and the library's reader thread started from it, keep
    // the signal blocked.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, NULL);
    SPDConnection *c = connect_daemon();
    // connect_daemon has already set the failed state when it returns null; the lock is held at
    // the top of each pass and released by the wait.
    pthread_mutex_lock(&lock);
    if (c)
        state = SPEECH_READY;
    for (;;) {
        while (!first_request)
            pthread_cond_wait(&wakeup, &lock);
        Request *r = first_request;
        first_request = r->next;
        if (!first_request)
            last_request = NULL;
        // The lock is dropped around library calls, so a slow daemon never holds up a GUI thread
        // that pushes or reads state.
        pthread_mutex_unlock(&lock);
        bool closing = r->kind == REQ_CLOSE;
        if (c) {
            switch (r->kind) {
            case REQ_SAY:
                // the library ends the message itself and doubles a dot
                // that starts a line, so the text cannot end it early
                if (spd_say(c, SPD_TEXT, r->text) < 0) {
                    // Takes back this message's count, added when it was queued, so busy does not
                    // stay above zero; afterwards c is null and later requests are only freed.
                    on_finished(0, 0, SPD_EVENT_CANCEL);
                    set_failed("speech-dispatcher stopped answering");
                    spd_close(c);
                    c = NULL;
                }
                break;
            case REQ_CANCEL:
                spd_cancel(c);
                in_flight = 0;  // nothing handed over before this is left
                break;
            case REQ_RATE:
                spd_set_voice_rate(c, r->number);
                break;
            case REQ_VOICE:
                spd_set_synthesis_voice(c, r->text);
                break;
            case REQ_CLOSE:
                break;
            }
        }
        free_request(r);
        pthread_mutex_lock(&lock);
        // Read before free_request, because r is gone by then.
        if (closing)
            break;
    }
    worker_running = false;
    state = SPEECH_CLOSED;
    pthread_mutex_unlock(&lock);
    if (c)
        spd_close(c);
    in_flight = 0;
    return NULL;
}

}  // namespace

void speech_client_disable(const char *reason) { disabled_reason = reason; }

void speech_client_open(void)
{
    if (disabled_reason) {
        set_failed(disabled_reason);
        return;
    }
    pthread_mutex_lock(&lock);
    // Opening or ready: nothing to do.
    if (worker_running && state != SPEECH_FAILED) {
        pthread_mutex_unlock(&lock);
        return;
    }
    if (worker_running) {
        // a failed worker only waits for its close: let it go first
        pthread_mutex_unlock(&lock);
        push(REQ_CLOSE, 0, NULL);
        // Polls for at most 200 × 5 ms, one second; if the old worker is still running after that,
        // this open gives up and the state stays failed.
        for (int i = 0; i < 200; i++) {
            pthread_mutex_lock(&lock);
            bool running = worker_running;
            pthread_mutex_unlock(&lock);
            if (!running)
                break;
            struct timespec pause = {0, 5 * 1000 * 1000};
            nanosleep(&pause, NULL);
        }
        pthread_mutex_lock(&lock);
        if (worker_running) {
            pthread_mutex_unlock(&lock);
            return;
        }
    }
    state = SPEECH_OPENING;
    error_text[0] = 0;
    opened_at_ms = now_ms();
    // A new connection starts with nothing handed over.
    in_flight = 0;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached: no one joins the worker; its end is seen only through worker_running.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, worker, NULL) == 0) {
        worker_running = true;
    } else {
        state = SPEECH_FAILED;
        snprintf(error_text, sizeof error_text, "%s", "could not start the speech thread");
    }
    pthread_attr_destroy(&attr);
    pthread_mutex_unlock(&lock);
}

int speech_client_state(void)
{
    pthread_mutex_lock(&lock);
    int s = state;
    pthread_mutex_unlock(&lock);
    return s;
}

const char *speech_client_error(void)
{
    // Returned so the caller can read the text without the lock; each call overwrites it.
    static char copy[sizeof error_text];
    pthread_mutex_lock(&lock);
    memcpy(copy, error_text, sizeof copy);
    pthread_mutex_unlock(&lock);
    return copy;
}

long speech_client_opening_ms(void) { return (long)(now_ms() - opened_at_ms); }

void speech_client_say(const char *text)
{
    // counted when queued, so the next line waits for this one's end
    in_flight++;
    push(REQ_SAY, 0, text);
}
void speech_client_cancel(void) { push(REQ_CANCEL, 0, NULL); }

void speech_client_set_rate(int rate)
{
    // Example: 150 becomes 100 and -300 becomes -100.
    push(REQ_RATE, rate < -100 ? -100 : rate > 100 ? 100 : rate, NULL);
}

void speech_client_set_voice(const char *name) { push(REQ_VOICE, 0, name ? name : ""); }

int speech_client_busy(void) { return in_flight.load(); }

void speech_client_close(void)
{
    pthread_mutex_lock(&lock);
    bool running = worker_running;
    pthread_mutex_unlock(&lock);
    if (running)
        push(REQ_CLOSE, 0, NULL);
}
