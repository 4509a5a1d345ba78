// Saved servers: named entries with host, port, TLS flag, text encoding and
// the definitions file to use with that server, kept in profiles.ini (one
// section per server). Several windows share the file, so every change
// re-reads it first and is written under a short lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct SavedServer {
    std::string name;  // the key of the entry
    std::string host;  // without a "tls:" prefix: TLS is its own flag
    int port = 4000;
    bool tls = false;
    std::string charset = "UTF-8";
    std::string deffile;  // "" for the per-server default
    // The login sent once after connecting (the password is never here:
    // app/secret_store keeps it).
    std::string character;  // the character's name
    std::string login = "none";  // "none", "line" (login_line) or "prompts"
    std::string login_line = "connect {name} {password}";  // {name} and {password} in their places
};

struct ServerStore {
    std::string path;  // profiles.ini
    std::vector<SavedServer> servers;  // in file order
};

// Forgets the list and reads the file again; a missing file is an empty list.
void servers_load(ServerStore &store);
// Writes the list (keys come out sorted: character, charset, deffile, host,
// login, loginline, port, tls);
// false when the file could not be replaced.
bool servers_save(const ServerStore &store);
// The first server of that name (names compare byte for byte), or null.
const SavedServer *servers_find(const ServerStore &store, const std::string &name);
// Replaces every field of the server with the same name, or appends it.
void servers_put(ServerStore &store, const SavedServer &server);
// Removes the first server of that name.
void servers_remove(ServerStore &store, const std::string &name);

// Re-reads the file, applies the change and saves, holding an advisory lock
// beside the file meanwhile so two windows changing servers at the same
// moment do not lose each other's change or mix their writes. The store
// holds the result either way; false when the file could not be written.
bool servers_change(ServerStore &store, const std::function<void(ServerStore &)> &change);

// Whether a host text can go into a connect command: after any leading
// blanks, only the characters of host names and addresses (letters, digits,
// ".", "-", "_", ":", "[", "]", "%" and non-ASCII bytes). Anything else (a
// blank, ";", a brace) would change what the command does.
bool host_text_usable(const std::string &host);

// The definitions file a server uses: its own file, else the configuration
// folder + server_file_stem of its name + ".wdl" (app/server_file_name.h).
// A relative path is taken inside the configuration folder.
std::string server_definitions_path(const SavedServer &server, const std::string &config_folder);
