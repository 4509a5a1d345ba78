#include "core/session/telnet.h"

#include <stdio.h>
#include <string.h>

#include "core/base/callbacks.h"
#include "core/screen/message.h"
#include "core/kinds/logs.h"
#include "core/session/mccp.h"
#include "core/session/oob.h"
#include "core/session/naws.h"
#include "core/screen/output.h"
#include "core/session/receive.h"
#include "core/base/state.h"
#include "core/screen/speech.h"
#include "net/net.h"

enum : unsigned char {
    SE = 240,
    EOR_MARK = 239,
    GA = 249,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};

enum : unsigned char {
    TELOPT_ECHO = 1,
    TELOPT_SGA = 3,
    TELOPT_TTYPE = 24,
    TELOPT_EOR = 25,
    TELOPT_NAWS = 31,
};

enum : unsigned char { TTYPE_IS = 0, TTYPE_SEND = 1 };

static const char mpi_start[] = "~$#E";

bool telnet_utf8 = true;

void telnet_set_utf8(bool on) { telnet_utf8 = on; }

// ---- prompt marks --------------------------------------------------------

// A ring of untaken marks: `first` is the oldest, `count` how many.
static int marks[TELNET_PROMPT_MARKS];
static int marks_first;
static int marks_count;

void telnet_add_prompt_mark(int position)
{
    if (marks_count == 0)
        marks_first = 0;
    else if (marks_count >= TELNET_PROMPT_MARKS)
        return;
    marks[(marks_first + marks_count) % TELNET_PROMPT_MARKS] = position;
    marks_count++;
}

int telnet_peek_prompt_mark(void) { return marks_count ? marks[marks_first] : -1; }

int telnet_take_prompt_mark(void)
{
    if (!marks_count)
        return -1;
    int position = marks[marks_first];
    marks_first = (marks_first + 1) % TELNET_PROMPT_MARKS;
    marks_count--;
    return position;
}

int telnet_prompt_mark_count(void) { return marks_count; }

void telnet_clear_prompt_marks(void) { marks_first = marks_count = 0; }

// ---- replies -------------------------------------------------------------

// Writes a telnet message straight to the row's connection, past the queued
// lines; a short write is reported and decoding goes on.
static void send_now(ConnRow *row, const unsigned char *bytes, int length)
{
    if (net_write(row->handle, (const char *)bytes, length) < length) {
        ConnRow *live = conn_row(row->handle);
        core_message("#write error on \"%s\": %s\n", live ? live->id : "?", net_error(row->handle));
    }
}

static void reply(ConnRow *row, unsigned char command, unsigned char option)
{
    const unsigned char message[3] = {IAC, command, option};
    send_now(row, message, 3);
}

// MTTS bits (the terminal-type convention of MUD clients).
enum {
    MTTS_ANSI = 1,
    MTTS_UTF8 = 4,
    MTTS_256_COLOURS = 8,
    MTTS_SCREEN_READER = 64,
    MTTS_TRUECOLOUR = 256,
    MTTS_TLS = 2048,
};

int telnet_mtts_bits(const ConnRow *row)
{
    int bits = MTTS_ANSI | MTTS_256_COLOURS | MTTS_TRUECOLOUR;
    if (telnet_utf8)
        bits |= MTTS_UTF8;
    if (speech_screen_reader)
        bits |= MTTS_SCREEN_READER;
    if (net_is_tls(row->handle))
        bits |= MTTS_TLS;
    return bits;
}

// Answers a terminal-type SEND: the client's name, then the terminal, then
// the MTTS bits, which later SENDs get again (a server stops asking when an
// answer repeats).
static void send_terminal_type(ConnRow *row)
{
    char name[32];
    if (row->ttype_answers == 0)
        snprintf(name, sizeof name, "BRACKLE");
    else if (row->ttype_answers == 1)
        snprintf(name, sizeof name, "XTERM-256COLOR");
    else
        snprintf(name, sizeof name, "MTTS %d", telnet_mtts_bits(row));
    if (row->ttype_answers < 2)
        row->ttype_answers++;
    unsigned char message[6 + sizeof name];
    int n = 0;
    message[n++] = IAC;
    message[n++] = SB;
    message[n++] = TELOPT_TTYPE;
    message[n++] = TTYPE_IS;
    int length = (int)strlen(name);
    memcpy(message + n, name, (size_t)length);
    n += length;
    message[n++] = IAC;
    message[n++] = SE;
    send_now(row, message, n);
}

static void set_no_echo(ConnRow *row, bool on)
{
    if (row->handle != default_conn)
        return;
    bool was_on = (line_mode & LINE_MODE_NO_ECHO) != 0;
    if (on)
        line_mode |= LINE_MODE_NO_ECHO;
    else
        line_mode &= ~LINE_MODE_NO_ECHO;
    if (was_on != on && callbacks && callbacks->set_no_echo)
        callbacks->set_no_echo(on ? 1 : 0);
}

// Answers WILL, WONT, DO or DONT for one option; every one is answered,
// also when it repeats an earlier one.
static void negotiate(ConnRow *row, int state, unsigned char option)
{
    switch (state) {
    case TELNET_WILL:
        if (option == TELOPT_ECHO) {
            set_no_echo(row, true);
            reply(row, DO, option);
        } else if (option == TELOPT_COMPRESS2) {
            row->compress_offered = 1;
            reply(row, DO, option);
        } else if (option == TELOPT_SGA || option == TELOPT_EOR) {
            reply(row, DO, option);
        } else if (oob_protocol_of(option) >= 0) {
            int bit = oob_accepted_bit(oob_protocol_of(option));
            bool started = !(row->oob_accepted & bit);
            row->oob_accepted |= (unsigned char)bit;
            reply(row, DO, option);
            if (started && option == TELOPT_GMCP)
                oob_gmcp_started(row);
        } else {
            reply(row, DONT, option);
        }
        break;
    case TELNET_WONT:
        if (option == TELOPT_ECHO)
            set_no_echo(row, false);
        if (option == TELOPT_COMPRESS2)
            row->compress_offered = 0;
        if (oob_protocol_of(option) >= 0)
            row->oob_accepted &= (unsigned char)~oob_accepted_bit(oob_protocol_of(option));
        reply(row, DONT, option);
        break;
    case TELNET_DO:
        if (option == TELOPT_SGA || option == TELOPT_TTYPE) {
            reply(row, WILL, option);
        } else if (option == TELOPT_NAWS) {
            reply(row, WILL, option);
            naws_server_asked(row);
        } else {
            reply(row, WONT, option);
        }
        break;
    case TELNET_DONT:
        if (option == TELOPT_NAWS)
            naws_server_refused(row);
        reply(row, WONT, option);
        break;
    }
}

// ---- decoding ------------------------------------------------------------

static bool carries_cr(const ConnRow *row)
{
    return row->telnet_state == TELNET_CR ||
           (row->telnet_state >= TELNET_IAC && row->telnet_return_state == TELNET_CR);
}

int telnet_input_offset(const ConnRow *row) { return carries_cr(row) ? 1 : 0; }

namespace {

// The output side of one chunk's decoding.
struct Output {
    char *buffer;
    int length;
    int line_start;  // where the MPI check counts from

    void check_mpi(int before)
    {
        if (before < 4 && length - line_start >= 4 && !memcmp(buffer + line_start, mpi_start, 4))
            core_message("#warning: MPI message received without #request editor!\n");
    }
    void put(char c)
    {
        int before = length - line_start;
        buffer[length++] = c;
        check_mpi(before);
    }
    // Moves a run of plain bytes from the input (never behind the output).
    void put_run(const unsigned char *from, int n)
    {
        int before = length - line_start;
        memmove(buffer + length, from, (size_t)n);
        length += n;
        check_mpi(before);
    }
};

// Bytes that need no decision in a text state: everything but NUL, CR, LF
// and IAC. Text is mostly made of them, so runs of them are moved at once.
struct PlainBytes {
    bool plain[256];
    PlainBytes()
    {
        for (int c = 0; c < 256; c++)
            plain[c] = c != 0 && c != '\r' && c != '\n' && c != 255;
    }
};
const PlainBytes plain_bytes;

}  // namespace

// An ordinary byte in a text state: a pending CR comes out in front of it.
static int text_byte(Output &out, int state, char c, bool carried_cr)
{
    if (state == TELNET_CR) {
        if (carried_cr && out.length == 0)
            out.line_start = 1;  // the CR of the last chunk does not begin this line
        out.put('\r');
        out.put(c);
        return TELNET_TEXT;
    }
    out.put(c);
    return state == TELNET_TEXT_LF_CR ? TELNET_TEXT_LF_CR : TELNET_TEXT;
}

int telnet_decode(ConnRow *row, char *buffer, int length)
{
    bool carried_cr = carries_cr(row);
    const unsigned char *in = (const unsigned char *)buffer + (carried_cr ? 1 : 0);
    Output out = {buffer, 0, 0};
    int state = row->telnet_state;
    int back = row->telnet_return_state;
    int sb_length = row->sb_length;
    if (state > TELNET_SB_IAC)
        state = TELNET_TEXT;
    if (back > TELNET_CR)
        back = TELNET_TEXT;

    for (int i = 0; i < length; i++) {
        unsigned char c = in[i];
        switch (state) {
        case TELNET_TEXT:
        case TELNET_TEXT_LF_CR:
        case TELNET_AFTER_LF:
        case TELNET_CR:
            if (state != TELNET_CR && plain_bytes.plain[c]) {
                int end = i + 1;
                while (end < length && plain_bytes.plain[in[end]])
                    end++;
                out.put_run(in + i, end - i);
                if (state == TELNET_AFTER_LF)
                    state = TELNET_TEXT;
                i = end - 1;
                break;
            }
            if (c == 0)
                break;
            if (c == '\r') {
                state = state == TELNET_AFTER_LF ? TELNET_TEXT_LF_CR : TELNET_CR;
            } else if (c == '\n') {
                out.put('\n');  // a pending CR is dropped
                out.line_start = out.length;
                state = TELNET_AFTER_LF;
            } else if (c == IAC) {
                back = state;
                state = TELNET_IAC;
            } else {
                state = text_byte(out, state, (char)c, carried_cr);
            }
            break;

        case TELNET_IAC:
            switch (c) {
            case EOR_MARK:  // IAC EOR
            case GA:        // IAC GA
                telnet_add_prompt_mark(out.length);
                state = back;
                break;
            case SB:
                sb_length = 0;
                row->oob_collecting = 0;
                state = TELNET_SB;
                break;
            case WILL:
            case WONT:
            case DO:
            case DONT:
                state = TELNET_WILL + (c - WILL);
                break;
            case IAC:  // an escaped data byte 255 follows the text rules
                state = text_byte(out, back, (char)c, carried_cr);
                break;
            default:  // NOP, DM, BRK, AYT and the rest mean nothing here
                state = back;
                break;
            }
            break;

        case TELNET_WILL:
        case TELNET_WONT:
        case TELNET_DO:
        case TELNET_DONT:
            negotiate(row, state, c);
            state = back;
            break;

        case TELNET_SB: {
            // A run of bytes up to the next IAC at once: out-of-band
            // messages are long.
            int end = i;
            while (end < length && in[end] != IAC)
                end++;
            int from = i;
            if (sb_length == 0 && end > i) {
                int protocol = oob_protocol_of(c);
                if (protocol >= 0 && (row->oob_accepted & oob_accepted_bit(protocol)))
                    oob_collect_start(row, protocol);
                row->sb_buffer[sb_length++] = c;
                from = i + 1;
            }
            int keep = end - from < TELNET_SB_KEEP - sb_length ? end - from : TELNET_SB_KEEP - sb_length;
            if (keep > 0) {
                memcpy(row->sb_buffer + sb_length, in + from, (size_t)keep);
                sb_length += keep;
            }
            if (row->oob_collecting)
                oob_collect(row, in + from, end - from);
            if (end < length)
                state = TELNET_SB_IAC;
            i = end;  // the IAC, when there is one, is taken here
            break;
        }

        case TELNET_SB_IAC:
            if (c == IAC) {
                if (sb_length < TELNET_SB_KEEP)
                    row->sb_buffer[sb_length++] = c;
                if (row->oob_collecting)
                    oob_collect(row, &c, 1);
                state = TELNET_SB;
            } else if (c == SE) {
                row->sb_buffer[sb_length < TELNET_SB_KEEP ? sb_length : TELNET_SB_KEEP] = 0;
                if (row->sb_buffer[0] == TELOPT_TTYPE && row->sb_buffer[1] == TTYPE_SEND)
                    send_terminal_type(row);
                if (row->oob_collecting)
                    oob_collect_end(row);
                state = back;
                // What follows COMPRESS2's start is compressed: the rest of
                // the chunk goes to the inflater and decoding stops here.
                if (row->sb_buffer[0] == TELOPT_COMPRESS2 && row->compress_offered &&
                    mccp_start(row, in + i + 1, length - i - 1))
                    length = i + 1;
            } else {
                core_message("#telnet: got IAC <%d> instead of IAC SE!\n", c);
                row->oob_collecting = 0;
                state = back;
            }
            break;
        }
    }

    row->telnet_state = (unsigned char)state;
    row->telnet_return_state = (unsigned char)back;
    row->sb_length = sb_length;
    return out.length;
}

int telnet_read(ConnRow *row, char *buffer, int capacity)
{
    int offset = telnet_input_offset(row);
    int n = row->mccp ? mccp_read(row, buffer + offset, capacity - offset)
                      : net_read(row->handle, buffer + offset, capacity - offset);
    if (n == -1)
        return -1;
    if (n == MCCP_NO_TEXT)
        return 0;
    if (n <= 0) {
        if (row->handle == default_conn)
            receive_default_closed();  // its unfinished line stays above the messages
        if (n == MCCP_CORRUPT)
            core_message("#connection \"%s\": %s\n", row->id, mccp_error(row));
        else if (n < 0)
            core_message("#connection \"%s\": %s\n", row->id, net_error(row->handle));
        row->telnet_state = TELNET_TEXT;
        current_conn = row->handle;  // the connection that ended is the one closed
        conn_close(NULL);
        return TELNET_ENDED;
    }
    row->got_data = 1;
    int decoded = telnet_decode(row, buffer, n);
    if (decoded > 0)
        log_text(buffer, decoded, 0);
    return decoded;
}
