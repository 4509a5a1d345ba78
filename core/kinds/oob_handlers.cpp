// Out-of-band handlers (#gmcp Package = ..., #msdp VARIABLE = ...) and the
// GMCP supports list: the records, and running the handlers of a message.
#include "core/kinds/oob_handlers.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "core/base/hooks.h"
#include "core/screen/message.h"
#include "core/lang/params.h"
#include "core/base/state.h"
#include "core/text/text.h"

namespace {

struct Handler {
    std::string name;
    std::string body;
};

// In definition order; a redefinition keeps its place.
std::vector<Handler> handlers[OOB_PROTOCOLS];

const char default_supports[] = "Char 1, Room 1, Comm 1";
std::string supports = default_supports;

Handler *find_handler(int protocol, const char *name)
{
    for (Handler &h : handlers[protocol])
        if (h.name == name)
            return &h;
    return NULL;
}

}  // namespace

const char *oob_gmcp_supports(void) { return supports.c_str(); }
bool oob_gmcp_supports_default(void) { return supports == default_supports; }

// The budget is a setting like the supports list: kept in the definitions
// file when changed and put back with them.
int oob_memory_budget = OOB_MEMORY_DEFAULT;

void oob_handlers_reset(void)
{
    for (auto &list : handlers)
        list.clear();
    supports = default_supports;
    oob_memory_budget = OOB_MEMORY_DEFAULT;
}

void oob_handler_walk(int protocol, void (*fn)(const char *name, const char *body, void *user), void *user)
{
    if (protocol < 0 || protocol >= OOB_PROTOCOLS)
        return;
    for (const Handler &h : handlers[protocol])
        fn(h.name.c_str(), h.body.c_str(), user);
}

const char *oob_handler_body(int protocol, const char *name)
{
    Handler *h = find_handler(protocol, name);
    return h ? h->body.c_str() : NULL;
}

bool oob_handler_define(int protocol, const char *name, const char *body)
{
    if (Handler *h = find_handler(protocol, name)) {
        h->body = body;
        return true;
    }
    handlers[protocol].push_back(Handler{name, body});
    return false;
}

void oob_handler_delete(int protocol, const char *name)
{
    if (Handler *h = find_handler(protocol, name))
        handlers[protocol].erase(handlers[protocol].begin() + (h - handlers[protocol].data()));
}

void oob_gmcp_set_supports(const char *list) { supports = list; }

void oob_run_handlers(int protocol, const char *name, const char *json, int json_length)
{
    // The bodies are copied first: a handler may define or delete handlers.
    std::vector<std::string> bodies;
    size_t name_length = strlen(name);
    for (const Handler &h : handlers[protocol]) {
        size_t n = h.name.size();
        bool match = protocol == OOB_GMCP
                         ? n <= name_length && !strncasecmp(h.name.c_str(), name, n) && (name[n] == 0 || name[n] == '.')
                         : !strcasecmp(h.name.c_str(), name);
        if (match)
            bodies.push_back(h.body);
    }
    for (const std::string &body : bodies) {
        core_error = 0;
        if (push_parameters() < 0) {
            report_error();
            core_error = 0;
            return;
        }
        int limit = dynstr_limit;
        dynstr_limit = 0;  // the message's size bound bounds $1
        ParamFrame *frame = param_frame();
        frame->text[0] = dynstr_copy_text(frame->text[0], name);
        frame->literal[0] = true;  // received text is data, never syntax
        frame->text[1] = dynstr_copy_bytes(frame->text[1], json, json_length);
        frame->literal[1] = true;
        dynstr_limit = limit;
        char *copy = text_dup(body.c_str());
        if (copy) {
            core_hooks.run(copy, 0, 1, 1);
            free(copy);
        }
        if (core_error != ERR_STACK_OVERFLOW && core_error != ERR_STACK_UNDERFLOW)
            pop_parameters();
        core_error = 0;
    }
}

