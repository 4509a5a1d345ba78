/*
 * Reads and writes the saved-server list in an ini file, edits it in memory, and keeps changes
 * from several processes in order. servers_change holds a FileChangeLock while it reloads the
 * file, runs the caller's change and saves, so each change applies to the file's current contents.
 */
#include "app/store/profiles.h"

#include "app/store/file_change_lock.h"
#include "app/store/server_file_name.h"
#include "app/store/settings.h"

#include <cctype>

void servers_load(ServerStore &store)
{
    store.servers.clear();
    IniFile ini;
    ini.ini_read(store.path);  // a missing file reads as no servers
    for (const std::string &section : ini.section_order()) {
        SavedServer server;
        server.name = section;
        server.host = ini.ini_get(section, "host", "");
        // A missing key falls back to the value SavedServer starts with, so an entry with only a
        // host reads as port 4000, no TLS and UTF-8.
        server.port = ini.ini_get_int(section, "port", 4000);
        server.tls = ini.ini_get_int(section, "tls", 0) != 0;
        server.charset = ini.ini_get(section, "charset", "UTF-8");
        server.deffile = ini.ini_get(section, "deffile", "");
        server.character = ini.ini_get(section, "character", "");
        server.login = ini.ini_get(section, "login", "none");
        if (server.login != "line" && server.login != "prompts")
            server.login = "none";
        server.login_line = ini.ini_get(section, "loginline", server.login_line);
        store.servers.push_back(server);
    }
}

bool servers_save(const ServerStore &store)
{
    // A fresh IniFile is filled from the list alone, so any section or key the list does not hold
    // is left out of the written file.
    IniFile ini;
    for (const SavedServer &server : store.servers) {
        ini.ini_set(server.name, "host", server.host);
        ini.ini_set_int(server.name, "port", server.port);
        ini.ini_set_int(server.name, "tls", server.tls ? 1 : 0);
        ini.ini_set(server.name, "charset", server.charset);
        ini.ini_set(server.name, "deffile", server.deffile);
        // only servers with a login have its keys: older entries stay as they were
        if (!server.character.empty())
            ini.ini_set(server.name, "character", server.character);
        if (server.login != "none") {
            ini.ini_set(server.name, "login", server.login);
            ini.ini_set(server.name, "loginline", server.login_line);
        }
    }
    return ini.ini_write(store.path);
}

const SavedServer *servers_find(const ServerStore &store, const std::string &name)
{
    for (const SavedServer &server : store.servers)
        if (server.name == name)
            return &server;
    return nullptr;
}

void servers_put(ServerStore &store, const SavedServer &server)
{
    bool found = false;
    for (SavedServer &existing : store.servers) {
        // The loop keeps going after a match, so every entry with a duplicate name is overwritten;
        // servers_remove, by contrast, stops at the first match.
        if (existing.name == server.name) {
            existing = server;
            found = true;
        }
    }
    if (!found)
        store.servers.push_back(server);
}

void servers_remove(ServerStore &store, const std::string &name)
{
    for (auto it = store.servers.begin(); it != store.servers.end(); ++it) {
        if (it->name == name) {
            store.servers.erase(it);
            return;
        }
    }
}

bool servers_change(ServerStore &store, const std::function<void(ServerStore &)> &change)
{
    FileChangeLock lock(store.path);
    servers_load(store);
    change(store);
    return servers_save(store);
}

std::string server_definitions_path(const SavedServer &server, const std::string &config_folder)
{
    std::string path = server.deffile.empty() ? server_file_stem(server.name) + ".wdl" : server.deffile;
    // The path is never empty here, because an empty deffile is replaced by a stem plus ".wdl". A
    // leading slash or backslash, or a drive form such as "C:x", counts as absolute; anything else
    // is joined to the configuration folder.
    bool absolute = path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':');
    return absolute ? path : config_folder + path;
}

bool host_text_usable(const std::string &host)
{
    // Leading blanks are skipped but trailing ones are not, so "host " is rejected; an empty text
    // or one of blanks only is rejected too.
    size_t start = host.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    for (size_t i = start; i < host.size(); i++) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        bool allowed = c >= 0x80 || std::isalnum(c) || c == '.' || c == '-' || c == '_' ||
                       c == ':' || c == '[' || c == ']' || c == '%';
        if (!allowed)
            return false;
    }
    return true;
}
