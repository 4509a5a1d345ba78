// The expression evaluator: the syntax check and the evaluation of a text
// from the fuzzer, sandboxed (an expression may read variables and call the
// few functions the language has).
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "core/base/dynstr.h"
#include "core/lang/expr.h"
#include "core/base/state.h"
#include "support/fuzz_core.h"
#include "support/sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_core_reset();
    fuzz_run("#var name Bob");
    fuzz_run("#var hp 250");
    std::string text((const char *)data, size);
    {
        SandboxScope scope;
        const char *cursor = text.c_str();
        expr_check_syntax(&cursor);
        if (cursor < text.c_str() || cursor > text.c_str() + text.size())
            abort();
        core_error = 0;
        cursor = text.c_str();
        DynStr value = nullptr;
        eval_expression(&cursor, nullptr, &value);
        if (cursor < text.c_str() || cursor > text.c_str() + text.size())
            abort();
        dynstr_free(value);
        core_error = 0;
        cursor = text.c_str();
        long number;
        eval_number(&cursor, &number);
    }
    fuzz_core_output();
    return 0;
}
