// GMCP, MSDP and MSSP messages as a server sends them: the first byte
// picks the protocol, the rest is the message body. The values go into
// variables and handlers run on them, as in a session; every variable they
// make must have a name the language can hold, keep its text as received
// text and hold no NUL; put where a command takes a program or a file, a
// received text is refused before anything starts. The first byte also
// picks where a NUL or a lone marker byte is put into the message, so each
// shows up at every position.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/session/oob.h"
#include "core/base/state.h"
#include "core/lang/variables.h"
#include "support/fuzz_core.h"
#include "support/sandbox.h"

#include <string>
#include <vector>

static std::vector<std::string> received_texts;

static void check_variable(NamedVar *v, void *user)
{
    if (!oob_variable_name(v->name))
        return;
    if (!var_valid_name(v->name, (int)strlen(v->name)) || strlen(v->name) > OOB_NAME_MAX)
        abort();
    if (*(int *)user != VAR_TEXT)
        return;
    if (!var_text_is_literal(&v->text))
        abort();  // received text must stay data
    if (v->text && memchr(v->text, 0, (size_t)dynstr_len(v->text)))
        abort();  // a NUL would cut the region it is put in short
    // (an empty text variable puts nothing in: the program is then the player's alone)
    if (received_texts.size() < 4 && dynstr_len(v->text) > 0)
        received_texts.push_back(v->name);
}

// Each use of a received text as a program or a file name is refused by
// the command, before the sandbox would have to refuse it.
static void check_refused(const std::string &name)
{
    static const char *const forms[] = {"#print !echo $%s x", "#var $got=!echo $%s", "#exe !echo ${%s}",
                                        "#print <$%s"};
    for (const char *form : forms) {
        char command[256];
        snprintf(command, sizeof command, form, name.c_str());
        std::string alias = std::string("#alias zzuse=") + command;
        fuzz_run(alias.c_str());
        long before = sandbox_refusals();
        fuzz_run("zzuse");
        if (sandbox_refusals() != before) {
            fprintf(stderr, "reached the sandbox: %s\n%s\n", command, fuzz_core_output().c_str());
            abort();
        }
        std::string out = fuzz_core_output();
        if (out.find("received text cannot name a file or a program") == std::string::npos) {
            fprintf(stderr, "not refused: %s\n%s\n", command, out.c_str());
            abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > OOB_MESSAGE_MAX + 1)
        return 0;
    fuzz_core_reset();
    fuzz_run("#gmcp Char = {#var $got = $1;#print $0 $gmcp_Char_Vitals_hp}");
    fuzz_run("#msdp HEALTH = #var $got = $0 $1");
    fuzz_run("#gauge g = $got @gmcp_Char_Vitals_hp");
    int protocol = data[0] % OOB_PROTOCOLS;
    std::string message((const char *)data + 1, size - 1);
    // bits 2..3 of the first byte: put a NUL, a lone opening or closing
    // byte at a position the last two bytes pick
    static const char inserted[] = {0, 0, '\001', '\002'};
    int insert = (data[0] >> 2) & 3;
    if (insert && message.size() >= 2 && message.size() < OOB_MESSAGE_MAX) {
        size_t at = ((unsigned char)message[message.size() - 2] * 256u + (unsigned char)message.back()) %
                    (message.size() + 1);
        message.insert(at, 1, inserted[insert]);
    }
    {
        SandboxScope scope;
        oob_handle(protocol, message.data(), (int)message.size());
        core_error = 0;
    }
    received_texts.clear();
    for (int kind = VAR_NUMBER; kind <= VAR_TEXT; kind++)
        var_walk_ascending(kind, check_variable, &kind);
    fuzz_core_output();
    for (const std::string &name : received_texts)
        if (var_find_text(name.data(), (int)name.size()))
            check_refused(name);
    fuzz_run("#gmcp");
    fuzz_run("#msdp");
    fuzz_run("#mssp");
    fuzz_core_output();
    return 0;
}
