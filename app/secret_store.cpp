#include "app/secret_store.h"

#include "app/settings.h"

#include <libsecret/secret.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const SecretSchema kSchema = {
    "org.brackle.Brackle.Login",
    SECRET_SCHEMA_NONE,
    {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const char kNoServer[] = "";

// A lookup that fails (no session bus, no service on it) says nothing
// answers; one that finds nothing has an answer.
bool keyring_lookup(const std::string &server, std::string *password)
{
    GError *error = nullptr;
    gchar *found = secret_password_lookup_sync(&kSchema, nullptr, &error, "server",
                                               server.empty() ? kNoServer : server.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    if (password)
        *password = found ? found : "";
    if (found)
        secret_password_free(found);  // wipes it too
    return true;
}

// The file: one section per server with its "password", written whole
// through a temporary file that is the user's alone from its creation.
bool write_file(const std::string &path, const IniFile &ini)
{
    std::string text;
    for (const std::string &name : ini.section_order()) {
        std::string password = ini.ini_get(name, "password", "");
        if (password.empty())
            continue;
        text += "[" + name + "]\npassword=" + password + "\n\n";
    }
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;  // an old temporary file keeps its mode otherwise
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    std::memset(&text[0], 0, text.size());
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Names and passwords are one line each in the file.
std::string one_line(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

bool file_put(const std::string &config_folder, const std::string &server, const std::string &password)
{
    std::string path = secret_file_path(config_folder);
    IniFile ini;
    ini.ini_read(path);
    std::string name = one_line(server);
    if (ini.ini_get(name, "password", "") == password)
        return true;
    ini.ini_set(name, "password", one_line(password));
    return write_file(path, ini);
}

}  // namespace

std::string secret_file_path(const std::string &config_folder) { return config_folder + "passwords.ini"; }

SecretPlace secret_place(const std::string &)
{
    return keyring_lookup("", nullptr) ? SECRET_PLACE_KEYRING : SECRET_PLACE_FILE;
}

const char *secret_place_note(SecretPlace place)
{
    return place == SECRET_PLACE_KEYRING ? "The password is kept in the desktop's keyring."
                                         : "No keyring answered: the password is kept in a file only you can read.";
}

bool secret_save(const std::string &config_folder, const std::string &server, const std::string &password,
                 std::string &error)
{
    if (secret_place(config_folder) == SECRET_PLACE_KEYRING) {
        GError *failure = nullptr;
        std::string label = "Brackle: " + server;
        bool ok = password.empty()
                      ? (secret_password_clear_sync(&kSchema, nullptr, &failure, "server", server.c_str(), nullptr),
                         failure == nullptr)
                      : secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   password.c_str(), nullptr, &failure, "server", server.c_str(),
                                                   nullptr);
        if (!ok) {
            // The keyring answered and refused (locked, a prompt dismissed):
            // the player's choice, not a reason to write the file instead.
            error = failure ? failure->message : "the keyring refused the password";
            if (failure)
                g_error_free(failure);
            return false;
        }
        // a copy kept while no keyring answered is no longer needed
        file_put(config_folder, server, "");
        return true;
    }
    if (!file_put(config_folder, server, password)) {
        error = "cannot write " + secret_file_path(config_folder) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string secret_load(const std::string &config_folder, const std::string &server)
{
    std::string password;
    if (keyring_lookup(server, &password) && !password.empty())
        return password;
    IniFile ini;
    ini.ini_read(secret_file_path(config_folder));
    return ini.ini_get(one_line(server), "password", "");
}
