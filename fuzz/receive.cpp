// The receive path: text from the default connection, cut at points the
// fuzzer chooses, against a set of actions (text and regular-expression
// patterns), a gag, prompts, marks and substitutions. What the server sends
// only fills wildcards; the commands are ours.
#include <stdint.h>

#include "core/session/receive.h"
#include "support/fuzz_core.h"
#include "support/sandbox.h"
#include "support/split.h"

static const char *const definitions[] = {
    "#action {You see &1 here.} {#var seen $1}",
    "#action {&1 tells you '&2'} {#print $2 (from $1)}",
    "#act /^(\\w+) arrives from the (\\w+)\\.$/i = #var came $1",
    "#act >3 {&1 hits you for &2 damage} {#if ($2 > 100) {#print ouch} {#var hp $2}}",
    "#gag {^[spam]}",
    "#prompt >p {^HP:&1 MV:&2>} {#var hp $1;#isprompt}",
    "#prompt {^<&1>} {#isprompt 2}",
    "#mark {dragon}=bold red",
    "#mark {%[0-9]+ gold}=YELLOW on blue",
    "#mark {^You}=green",
    "#sub {orc} = {ORC}",
    "#sub /gold (\\d+)/ = $1 coins",
    "#sub {Bob} = {Robert the &1}",
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_core_reset();
    for (const char *definition : definitions)
        fuzz_run(definition);
    fuzz_core_output();
    {
        SandboxScope scope;
        for (const std::string &chunk : split_input(data, size))
            receive_text(nullptr, chunk.data(), (int)chunk.size());
    }
    fuzz_core_output();
    return 0;
}
