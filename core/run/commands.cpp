#include "core/run/commands.h"

#include <stddef.h>

#include "core/run/cmd_handlers.h"

struct CommandRow {
    const char *name;
    const char *help;
    CommandHandler handler;
};

// One row per command, in the program's order (the list is sorted at start):
//   name     the word after '#'; "17" and "" exist only for #help commands
//   help     argument synopsis, a TAB, a one-line description
//   handler  what runs it; NULL until its module exists
static const CommandRow command_table[] = {
    {"help", "[topic|commands]\tthe overview, a topic, or this list", cmd_help},
    {"17", "commands\trepeat commands, e.g. #3 get coin", NULL},
    {"!", "command\trun a shell command and show its output", cmd_shell},
    {"act", "[[-]name[@group]:] pattern = commands\tdefine an action (see #help act)", cmd_act},
    {"gag", "[name:] pattern\thide lines that match", cmd_gag},
    {"sub", "text = new text\tshow text differently (see #help sub)", cmd_sub},
    {"action", "[>|%][+|-]label [pattern=commands]\tlist, define, edit or delete actions", cmd_action},
    {"add", "text|(expr)\tadd a word for Tab completion", cmd_add},
    {"addstatic", "text|(expr)\tadd a word for Tab completion, for good", cmd_addstatic},
    {"alias", "[name[=commands]]\tlist, define, edit or delete aliases", cmd_alias},
    {"at", "[label [(hhmmss) [commands]]]\trun commands at a time of day", cmd_at},
    {"beep", "\tbeep", cmd_beep},
    {"bind", "[edit|name [sequence][=commands]]\tlist, define or delete key bindings", cmd_bind},
    {"cancel", "[number]\tcancel an editing session", cmd_cancel},
    {"capture", "[file]\tstart or stop copying the output to a file", cmd_capture},
    {"clear", "\tclear the input line", cmd_clear},
    {"connect", "[name [host port]]\tlist or open connections (tls:host for TLS)", cmd_connect},
    {"cpu", "\tshow the CPU time used", cmd_cpu},
    {"delim", "normal|program|custom chars\tword separators for Tab completion", cmd_delim},
    {"do", "(count) commands\trepeat commands count times", cmd_do},
    {"edit", "\tlist editing sessions", cmd_edit},
    {"emulate", "text|(expr)\tprocess text as if the MUD had sent it", cmd_emulate},
    {"exe", "text|(expr)\trun text as if you had typed it", cmd_exe},
    {"file", "[=file]\tshow or change the definitions file", cmd_file},
    {"for", "([start];check;[step]) commands\trepeat commands while check is true", cmd_for},
    {"group", "name on|off\tswitch a group of aliases/actions on or off", cmd_group},
    {"groupdelim", "[character]\tchange the @ in name@group", cmd_groupdelim},
    {"hilite", "[attributes]\tshow the commands you type highlighted", cmd_hilite},
    {"history", "[number]\tlist the history, or rerun command n", cmd_history},
    {"host", "[host port]\tshow or set the default host", cmd_host},
    {"identify", "[startact [endact]]\tsend the MUME client identification", cmd_identify},
    {"if", "(expr) commands [; #else commands]\trun commands if expr is true", cmd_if},
    {"in", "[label [(milliseconds) [commands]]]\tlist, define or delete timers", cmd_in},
    {"init", "[=commands]\tcommands to run when a connection opens", cmd_init},
    {"isprompt", "\tin a #prompt: the line is a prompt", cmd_isprompt},
    {"key", "name\trun the key binding called name", cmd_key},
    {"keyedit", "&function\trun a line-editing function", cmd_keyedit},
    {"load", "[file] [all|definitions|cancel]\tread the definitions file (one from elsewhere: see #help load)", cmd_load},
    {"map", "[-[n]|walk]\tshow or clear the automap", cmd_map},
    {"mark", "[text[=attributes]]\tlist, define, edit or delete marks", cmd_mark},
    {"movie", "[file]\trecord the output with its timing", cmd_movie},
    {"net", "\tshow how much was sent and received", cmd_net},
    {"nice", "[n [command]]\twhere new actions and marks go in the list", cmd_nice},
    {"option", "[+|-]name|list\tlist or change options (see #help option)", cmd_option},
    {"prefix", "[text]\tput text in front of every line sent", cmd_prefix},
    {"", "(expr)\tevaluate an expression, e.g. #(@hp = 45)", cmd_expression},
    {"print", "[text|(expr)|<file]\tprint on screen (alone: the action's line)", cmd_print},
    {"prompt", "[>|%][+|-]label [pattern=commands]\tlist, define or delete prompt patterns", cmd_prompt},
    {"put", "text|(expr)\tadd to the history without sending", cmd_put},
    {"qui", "\tdo nothing", cmd_qui},
    {"quit", "\tquit", cmd_quit},
    {"quote", "[on|off]\tverbatim mode: send what you type as it is", cmd_quote},
    {"rawsend", "text|(expr)\tsend bytes to the MUD exactly as given", cmd_rawsend},
    {"rawprint", "text|(expr)\tprint bytes on the screen exactly as given", cmd_rawprint},
    {"rebind", "name [sequence]\tchange the key of a binding", cmd_rebind},
    {"rebindall", "\task again for the key of every binding", cmd_rebindall},
    {"rebindALL", "\tlike #rebindall, also the editing keys", cmd_rebindALL},
    {"record", "[file]\trecord what you type to a file", cmd_record},
    {"request", "[editor][prompt][all]\task a MUME server for client features", cmd_request},
    {"reset", "all|alias|action|mark|bind|var|in\tdelete all definitions of one kind", cmd_reset},
    {"retrace", "[n]\twalk back the last n steps of the automap", cmd_retrace},
    {"save", "[file]\tsave the definitions now", cmd_save},
    {"send", "text|(expr)|<file\tsend to the MUD", cmd_send},
    {"setvar", "name[=value]\tshow or set limits (lines, mem, buffer, promptwait)", cmd_setvar},
    {"snoop", "name\tshow or hide the output of a connection", cmd_snoop},
    {"spawn", "name command\trun a program as if it were a connection", cmd_spawn},
    {"speedwalk", "walk\twalk a speedwalk, e.g. #speedwalk 3n2e", cmd_speedwalk},
    {"stop", "\tswitch off all timers", cmd_stop},
    {"time", "\tshow the date and time", cmd_time},
    {"tts", "[on|off|stop|rate n|voice name|interrupt on|off|echo on|off|text]\treader mode, or speak a text", cmd_tts},
    {"var", "@name=number|$name=text\tset, show or delete a variable", cmd_var},
    {"ver", "\tshow the version", cmd_ver},
    {"while", "(expr) commands\trepeat commands while expr is true", cmd_while},
    {"write", "[>](expr;\"file\")\tadd the result of expr to a file", cmd_write},
    {"zap", "name\tclose a connection", cmd_zap},
    {"gauge", "[name[=text]|-name]\tshow variables in the status bar", cmd_gauge},
    {"gmcp", "[Package[=commands]|send Package [json]|supports list]\tGMCP data and handlers", cmd_gmcp},
    {"msdp", "[VARIABLE[=commands]|send|report|unreport|list names]\tMSDP data and handlers", cmd_msdp},
    {"mssp", "\tshow what the server says about itself", cmd_mssp},
};

enum { COMMAND_COUNT = sizeof command_table / sizeof command_table[0] };

static CommandEntry entries[COMMAND_COUNT];

void commands_init(void)
{
    if (command_list)
        return;
    for (int i = 0; i < COMMAND_COUNT; i++) {
        entries[i].sort_key = NULL;
        entries[i].name = command_table[i].name;
        entries[i].help = command_table[i].help;
        entries[i].handler = command_table[i].handler;
        entries[i].next = NULL;
        add_command(&entries[i]);
    }
}
