// GMCP, MSDP and MSSP messages as a server sends them: the first byte
// picks the protocol, the rest is the message body. The values go into
// variables and handlers run on them, as in a session; every variable they
// make must have a name the language can hold and keep its text as
// received text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/oob.h"
#include "core/state.h"
#include "core/variables.h"
#include "support/fuzz_core.h"
#include "support/sandbox.h"

static void check_variable(NamedVar *v, void *user)
{
    if (!oob_variable_name(v->name))
        return;
    if (!var_valid_name(v->name, (int)strlen(v->name)) || strlen(v->name) > OOB_NAME_MAX)
        abort();
    if (*(int *)user == VAR_TEXT && !var_text_is_literal(&v->text))
        abort();  // received text must stay data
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
    {
        SandboxScope scope;
        oob_handle(protocol, (const char *)data + 1, (int)size - 1);
        core_error = 0;
    }
    for (int kind = VAR_NUMBER; kind <= VAR_TEXT; kind++)
        var_walk_ascending(kind, check_variable, &kind);
    fuzz_run("#gmcp");
    fuzz_run("#msdp");
    fuzz_run("#mssp");
    fuzz_core_output();
    return 0;
}
